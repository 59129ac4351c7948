/*
 * Builds the replies that tell a client its request failed. Errors with details carry eight texts
 * in a fixed order, followed by line and column for clients new enough to expect them; a refusal
 * carries its code alone.
 */
#include "engine/server/server_replies.h"

#include "engine/support/text_helpers.h"

#include <array>
#include <string>

namespace korvex {

namespace {

void WriteTexts(TRemoteMessage& reply, const std::array<std::string_view, 8>& texts,
                     int32_t line, int32_t column, int64_t clientVersion) {
  // The texts' positions give them their meaning, so unused ones are still written as empty.
  for (std::string_view text : texts) reply.WriteShortText(text);
  if (clientVersion >= kErrorPositionVersion) {
    reply.WriteInt32(line);
    reply.WriteInt32(column);
  }
}

}  // namespace

void BuildErrorReply(TRemoteMessage& reply, const EKORVEXEngineError& error, int64_t clientVersion,
                     std::string_view dataExtension) {
  reply.Begin(error.ErrorCode());
  WriteErrorItems(reply, error, clientVersion, dataExtension);
}

// Writes the items without calling Begin, so the reply must already be begun.
void WriteErrorItems(TRemoteMessage& reply, const EKORVEXEngineError& error, int64_t clientVersion,
                     std::string_view dataExtension) {
  // Kept in a local because the array below holds only views, which need the text alive until it
  // is written.
  const std::string table = ExtractFileBaseName(error.ErrorTableName(), dataExtension);
  WriteTexts(reply,
                  {error.ErrorUserName(), error.ErrorDatabaseName(), table, error.ErrorFieldName(),
                   error.ErrorIndexName(), error.ErrorMessage(), error.ErrorProcedureName(),
                   error.ErrorEventName()},
                  error.ErrorLine(), error.ErrorColumn(), clientVersion);
}

void BuildUnknownErrorReply(TRemoteMessage& reply, std::string_view message,
                            int64_t clientVersion) {
  reply.Begin(KORVEX_REMOTEUNKNOWN);
  WriteTexts(reply, {"", "", "", "", "", message, "", ""}, 0, 0, clientVersion);
}

void BuildInvalidRequestReply(TRemoteMessage& reply, int64_t clientVersion) {
  reply.Begin(KORVEX_REMOTEINVREQUEST);
  // The empty braces make an array of eight empty views, so the layout stays the same as for other
  // errors.
  WriteTexts(reply, {}, 0, 0, clientVersion);
}

void BuildRefusalReply(TRemoteMessage& reply, uint16_t code) { reply.Begin(code); }

}  // namespace korvex
