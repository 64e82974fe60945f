// The upload route of files to be sent with a message.
#pragma once

namespace zinth {

class AttachmentService;
class AuthService;
class RouteTable;

void registerAttachmentRoutes(RouteTable &routes, AuthService &auth, AttachmentService &attachments);

} // namespace zinth
