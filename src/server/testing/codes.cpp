/*
 * Defines the tester routes' error values; testerInvalid and testerKeyInvalid share one code, so
 * only their texts and the status sent differ.
 */
#include "server/testing/codes.h"

namespace tvn::errs {

using apierr::New;

const apierr::Error testerTooMany = New("public.tooMany", "too many requests, try again later");
const apierr::Error testerInvalid =
    New("public.testerInvalid", "tester key or proof missing or invalid");
const apierr::Error testerKeyInvalid = New("public.testerInvalid", "tester key missing or invalid");
const apierr::Error tooManyIDs = New("common.invalidID", "too many ids");

}  // namespace tvn::errs
