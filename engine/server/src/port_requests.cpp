/*
 * Decides by request code which requests the main port and the admin port serve. Both functions
 * first drop codes that are not listed, then admit some single codes and inclusive code ranges; a
 * code that matches nothing is refused.
 */
#include "engine/server/port_requests.h"

#include "engine/core/request_codes.h"

#include <initializer_list>

namespace korvex {

namespace {

// A code the protocol knows by name (840 has none, but is a request).
bool IsListed(uint16_t code) {
  return code == kRequestChangeUserPassword || !GetRequestName(code).empty();
}

bool IsOneOf(uint16_t code, std::initializer_list<uint16_t> codes) {
  for (const uint16_t c : codes)
    if (c == code) return true;
  return false;
}

}  // namespace

bool MainPortServes(uint16_t code) {
  if (!IsListed(code)) return false;
  if (IsOneOf(code, {REQUEST_CONNECTPARAMS, REQUEST_PING, REQUEST_RECONNECT, REQUEST_LOGIN,
                     REQUEST_LOGOUT, REQUEST_SESSIONPARAMS, REQUEST_DELALLMEMTABLES}))
    return true;
  // A range admits whatever lies between its ends, so a new code numbered inside it is served here
  // as soon as it has a name. Unnamed numbers in the gap were already turned away by IsListed.
  if (code >= REQUEST_GETTABLENAMES && code <= REQUEST_DEACTIVATEFILTER) return true;
  if (code >= REQUEST_CREATESTMT && code <= kRequestChangeUserPassword) return true;
  if (IsOneOf(code, {REQUEST_GETDBNAMES, REQUEST_GETPROCNAMES, REQUEST_GETDBUSER,
                     REQUEST_GETSERVERNAME, REQUEST_GETSERVERDESC, REQUEST_GETDATETIME,
                     REQUEST_GETUTCDATETIME, REQUEST_PROCEDURE}))
    return true;
  return code >= REQUEST_READNEXTRECORDBLOCK && code <= REQUEST_DELETERECORDBLOCK;
}

bool AdminPortServes(uint16_t code) {
  if (!IsListed(code)) return false;
  if (IsOneOf(code, {REQUEST_CONNECTPARAMS, REQUEST_PING, REQUEST_RECONNECT, REQUEST_LOGIN,
                     REQUEST_LOGOUT, REQUEST_SESSIONPARAMS}))
    return true;
  // Tested before the range below, so that the range cannot admit them.
  if (code == REQUEST_GETMAINTHREADCACHESIZE || code == REQUEST_GETADMINTHREADCACHESIZE)
    return false;
  return code >= REQUEST_GETUSERNAMES && code <= REQUEST_GETUTCDATETIME;
}

}  // namespace korvex
