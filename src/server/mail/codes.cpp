/*
 * Defines the mail errors, each a dotted code with a short English text. The include matters:
 * without the header's extern declarations these const objects would be local to this file.
 */
#include "server/mail/codes.h"

namespace tvn::errs {

const apierr::Error mailFromInvalid = apierr::New("mail.fromInvalid", "from: invalid address");
const apierr::Error mailPortInvalid = apierr::New("mail.portInvalid", "port: 1–65535");
const apierr::Error mailHostInvalid =
    apierr::New("mail.hostInvalid", "host: name or IP address without port");
const apierr::Error mailToInvalid = apierr::New("mail.toInvalid", "to: invalid address");
const apierr::Error mailReportGone = apierr::New("mail.reportGone", "report no longer exists");
const apierr::Error mailReplyGone = apierr::New("mail.replyGone", "reply no longer exists");

}  // namespace tvn::errs
