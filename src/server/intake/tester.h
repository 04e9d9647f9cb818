#pragma once
// Testers are not accounts: a browser keeps a random tester key, the server
// keeps only a reference derived from it and hands out a signed proof.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tvn {

class InstanceKey;

// 32 to 128 characters of letters, digits, "-" and "_".
bool validTesterKey(std::string_view key);

// 64 lower-case hex characters of SHA-256 over the reference label, the
// project id in decimal, the verified identify id ("" for none) and the tester
// key, kept apart by zero bytes. The key is not checked here: callers test it
// with validTesterKey first.
std::string testerRef(std::int64_t projectID, std::string_view identifyID,
                      std::string_view testerKey);

// The parts a tester proof signs: the proof label, the project id in decimal
// and the reference. Verification signs the same parts.
std::vector<std::string> testerProofParts(std::int64_t projectID, std::string_view ref);

// The proof for a reference: the instance's signature over testerProofParts.
// A damaged key file is reported without its path.
[[nodiscard]] Result<std::string> testerToken(InstanceKey& key, std::int64_t projectID,
                                              std::string_view ref);

}  // namespace tvn
