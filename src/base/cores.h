#pragma once
#include <cstddef>

namespace tvn {

// The cores this process may run on, which may be fewer than the machine has.
std::size_t usableCores();

}  // namespace tvn
