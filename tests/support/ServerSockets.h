#pragma once

namespace fwtest {

// Shuts down every connection this process accepted on 127.0.0.1:`port`, leaving the
// listening socket alone. A loopback server of the tests keeps a thread per connection in
// its keep-alive wait until the client speaks or hangs up, and our HTTP client keeps idle
// connections for reuse past the test's end, so a stopped server would wait out the whole
// keep-alive time (five seconds) before its threads join. Called after the server has
// stopped accepting, it ends those waits at once. Each descriptor is duplicated before it
// is looked at, so a number closed and reused meanwhile is judged by what it now is.
void endConnectionsAcceptedOn(int port);

// Binds a socket to 127.0.0.1:`port` that does not listen, for a stopped server's address
// to go on refusing connections: a port let go is free for any process that asks for one,
// and a server of another test program running at the same time, given it, would answer
// what was meant to find no server there. A server that asks for any port is never given
// one a socket is bound to. The descriptor, or -1 when the port cannot be held.
int holdPort(int port);

} // namespace fwtest
