/*
 * Builds the errors declared in the header, each from a code and a message, so that callers can
 * compare against one shared object.
 */
#include "store/errors/codes.h"

namespace tvn::errs {

const apierr::Error tooManyErrorGroups =
    apierr::New("error.tooManyGroups", "too many error groups");
const apierr::Error noFingerprint = apierr::New("error.noFingerprint", "no fingerprint");
const apierr::Error errorStatusInvalid =
    apierr::New("error.statusInvalid", "status must be open, ignored or resolved");
const apierr::Error invalidMapName = apierr::New("sourcemap.nameInvalid", "invalid name");

}  // namespace tvn::errs
