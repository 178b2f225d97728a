#pragma once
// Who is at the other end of a local (Unix domain) socket.
#include <QtGlobal>
#include <optional>

namespace tidyfold::platform {

// The user id of the process at the other end of a connected local socket, or no
// value when it cannot be told.
std::optional<unsigned> local_socket_peer_uid(qintptr socket_descriptor);

}  // namespace tidyfold::platform
