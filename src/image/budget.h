#pragma once
// A bound on the pixels that renderings hold decoded at the same time, on how
// many run at once and on how many wait for room: one request for a huge
// picture must not become dozens of picture-sized buffers, nor dozens of
// waiting threads, when it is repeated in parallel.
#include "base/admission.h"

namespace tvn::image {

// Admission(pixels, renderings, waiters); a lease's weight is its pixels.
using PixelBudget = Admission;

}  // namespace tvn::image
