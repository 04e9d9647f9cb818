#pragma once
// The compiled patterns of stack parsing and normalisation, built once.
#include <re2/re2.h>

namespace tvn::fingerprint::patterns {

const re2::RE2& stackV8();     // "at func (addr:line:col)" and "at addr:line:col"
const re2::RE2& stackGecko();  // "func@addr:line:col"
const re2::RE2& buildHash();   // "-a1B2c3.js" at the end of a file name
const re2::RE2& messageURL();
const re2::RE2& messageUUID();
const re2::RE2& messageHex();
const re2::RE2& messageNumber();
const re2::RE2& whiteRun();
const re2::RE2& idSegment();

}  // namespace tvn::fingerprint::patterns
