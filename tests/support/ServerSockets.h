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

} // namespace fwtest
