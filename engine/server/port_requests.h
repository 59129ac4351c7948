// Which request codes each port of the server serves.
//
// The main port serves the connection and session codes, the database,
// cursor, record, BLOB, maintenance and SQL families and a few facts of the
// server; the administration port the connection codes and the
// administration requests. Every other code, named or not, is answered with
// 11308 before any handler sees it. Request 780 is served by neither port
// on its own: only a connection waiting for a callback's answer takes it.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>

namespace korvex {

bool MainPortServes(uint16_t code);
bool AdminPortServes(uint16_t code);

}  // namespace korvex
