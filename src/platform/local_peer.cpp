/*
 * Asks the kernel through SO_PEERCRED for the credentials of a connected socket's peer, and passes
 * on the user id only when a complete ucred came back.
 */
#include "platform/local_peer.h"

#include <sys/socket.h>
#include <sys/types.h>

namespace tidyfold::platform {

std::optional<unsigned> local_socket_peer_uid(qintptr socket_descriptor)
{
    if (socket_descriptor < 0)
        return std::nullopt;
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(static_cast<int>(socket_descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return std::nullopt;
    return static_cast<unsigned>(credentials.uid);
}

}  // namespace tidyfold::platform
