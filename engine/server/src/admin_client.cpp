/*
 * Runs the client side of an administration connection, one request and one reply at a time.
 * Connect opens the socket and exchanges parameters in the clear; later requests such as Login are
 * enciphered with a key made from the encryption password. Connect and Request both go through
 * Exchange, which returns the shared reply buffer, so a reply must be read before the next
 * exchange overwrites it. Logout or a lost connection leaves the object unconnected.
 */
#include "engine/server/admin_client.h"

#include "engine/core/remote_client.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

#include <unistd.h>

#include <string>

namespace korvex {

namespace {

constexpr int kAdminTimeoutMs = 60000;
// Any identifier; the port only compares it at a reconnect.
constexpr uint32_t kAdminClientIdentifier = 1;

}  // namespace

TAdminClient::TAdminClient(TDataEngine& engine) : engine_(engine) {}

TAdminClient::~TAdminClient() {
  if (socket_ != kInvalidSocket) CloseSocket(socket_);
}

// Never returns. The transport is cleared along with the socket, so a later request ends here
// again instead of using a closed descriptor, and the destructor does not close it twice.
void TAdminClient::RaiseLost() {
  if (socket_ != kInvalidSocket) CloseSocket(socket_);
  socket_ = kInvalidSocket;
  transport_.reset();
  RaiseError(KORVEX_REMOTECOMMLOST, {.serverAddress = serverName_});
}

void TAdminClient::Connect(std::string_view address, uint16_t port,
                           std::string_view encryptionPassword) {
  serverName_ = std::string(address) + ":" + std::to_string(port);
  const TMD5Digest key = MD5DigestOfString(encryptionPassword);
  cipher_ = engine_.CryptoInit(key.data(), static_cast<int>(key.size()));
  socket_ = ConnectSocket(address, port);
  if (socket_ == kInvalidSocket) RaiseError(KORVEX_REMOTECONNECT, {.serverAddress = serverName_});
  transport_ = std::make_unique<TSocketTransport>(socket_, stop_);
  char host[256] = {};
  // One byte less than the zeroed buffer, so the text stays terminated even when the host name is
  // cut.
  gethostname(host, sizeof host - 1);
  TRemoteMessage& reply = Exchange(
      REQUEST_CONNECTPARAMS,
      [&](TRemoteMessage& m) {
        m.WriteVersion(kRemoteEngineVersion);
        m.WriteFlag(true);
        m.WriteShortText(std::string(host) + std::to_string(getpid()));
        m.WriteUInt32(kAdminClientIdentifier);
      },
      false);
  // Read only to reach the version behind it.
  reply.ReadUInt32();  // the session's handle
  serverVersion_ = reply.ReadVersion();
  // Set last, because the exchange above travels unenciphered.
  enciphered_ = true;
}

void TAdminClient::Login(std::string_view user, std::string_view password) {
  const std::string block = EncodeLoginBlock(engine_, cipher_, user, password);
  Request(REQUEST_LOGIN, [&](TRemoteMessage& m) {
    m.WriteUInt32(static_cast<uint32_t>(block.size()));
    m.WriteItem(block.data(), block.size());
  });
}

// No reply is awaited and an exception from the send is swallowed, since the connection is closed
// either way; a second call does nothing.
void TAdminClient::Logout() {
  if (transport_ == nullptr) return;
  try {
    TRemoteMessage request;
    request.Begin(REQUEST_LOGOUT);
    request.Finish(engine_, engine_.EngineSignatureDigest(), 0, serverVersion_, &cipher_);
    SendMessage(*transport_, request, kAdminTimeoutMs);
  } catch (...) {
  }
  CloseSocket(socket_);
  socket_ = kInvalidSocket;
  transport_.reset();
}

TRemoteMessage& TAdminClient::Request(uint16_t code, const TItems& items) {
  return Exchange(code, items, enciphered_);
}

// A failed send or receive drops the connection; an error code in the reply raises too, but leaves
// it open for further requests.
TRemoteMessage& TAdminClient::Exchange(uint16_t code, const TItems& items, bool enciphered) {
  if (transport_ == nullptr) RaiseLost();
  TRemoteMessage request;
  request.Begin(code);
  if (items) items(request);
  request.Finish(engine_, engine_.EngineSignatureDigest(), 0, kRemoteEngineVersion,
                 enciphered ? &cipher_ : nullptr);
  if (!SendMessage(*transport_, request, kAdminTimeoutMs)) RaiseLost();
  if (ReceiveMessage(*transport_, reply_, engine_.EngineSignatureDigest(), kAdminTimeoutMs) !=
      TReceiveResult::kReceived)
    RaiseLost();
  reply_.Decode(engine_, enciphered ? &cipher_ : nullptr);
  if (reply_.Code() == 0) return reply_;
  // Refusals of connect and login carry the code alone.
  if (reply_.AtEnd()) RaiseError(reply_.Code(), {.serverAddress = serverName_});
  throw ReadServerError(reply_, serverName_, kRemoteEngineVersion);
}

}  // namespace korvex
