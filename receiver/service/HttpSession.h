// The step between an accepted TCP connection and its WebSocket: the TLS handshake when the server
// has a TLS context, then one HTTP/1.1 request. A request that is not a WebSocket upgrade gets
// "426 Upgrade Required", an upgrade from an origin that the allowed origins do not list gets
// "403 Forbidden"; both are answered and closed. Every other upgrade goes to its WebSocket
// connection. The handshake and the request must arrive within 30 seconds. Runs on the event loop.
// The socket's slot (ConnectionSlots) goes with it to its WebSocket connection and is freed when the
// socket closes; until the upgrade is done, the socket may give way to a new one and is closed then.
#pragma once

#include <memory>

#include "receiver/service/ConnectionList.h"
#include "receiver/service/Net.h"

void startHttpSession(std::shared_ptr<ServiceContext> context, tcp::socket socket,
                      std::unique_ptr<ConnectionSlots::Slot> slot);
