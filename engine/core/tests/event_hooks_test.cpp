// Triggers, trigger errors and server events: when the hooks run, what they
// receive, and the session's client mode around them.

#include "engine/core/event_hooks.h"

#include "engine/core/engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Checks how the engine runs application hooks for triggers, trigger errors and server events.
// FakeSession holds the mode flag that the engine switches around a hook, and it counts the
// switches. The trigger tests call DoTrigger and DoTriggerError directly and look at the flag
// during and after the hook. The server tests share two helpers: InstallServerHooks gives the
// engine recording hooks, and CallEveryServerEvent makes the calls and sums up their results in
// one string. The engine type in force at the call decides whether a server hook runs.
class FakeSession : public TClientModeSession {
 public:
  explicit FakeSession(bool clientMode) : clientMode_(clientMode) {}
  bool ClientMode() const override { return clientMode_; }
  void SetClientMode(bool on) override {
    clientMode_ = on;
    // Counts a call even when it sets the value already held, so a count of 0 proves that the mode
    // was never touched.
    ++switches;
  }
  int switches = 0;

 private:
  bool clientMode_;
};

TEST(Triggers, WithoutAHandlerNothingHappens) {
  TDataEngine engine;
  FakeSession session(false);
  engine.DoTrigger({.Kind = TTriggerKind::BeforeInsert, .Session = &session});
  // Fail is the answer when no handler is there to choose an action.
  EXPECT_EQ(engine.DoTriggerError({.Session = &session}), TErrorAction::Fail);
  EXPECT_EQ(session.switches, 0);
}

TEST(Triggers, HandlerRunsInClientModeAndTheModeIsRestored) {
  // The rows that start with the mode already on tell restoring the old value from simply
  // switching it off: a fixed SetClientMode(false) after the handler would pass the first two rows
  // and fail the last two.
  const struct {
    const char* name;
    bool startsInClientMode;
    bool handlerThrows;
  } cases[] = {
      {"off, returns", false, false},
      {"off, raises", false, true},
      {"already on, returns", true, false},
      {"already on, raises", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Engine and handler last for one row only, because the lambdas capture this row's locals by
    // reference.
    TDataEngine engine;
    FakeSession session(c.startsInClientMode);
    int calls = 0;
    engine.SetTriggerHandler([&](const TTriggerCall& call) {
      ++calls;
      EXPECT_TRUE(session.ClientMode());
      EXPECT_EQ(call.Kind, TTriggerKind::AfterUpdate);
      EXPECT_EQ(call.RecordNumber, 17);
      // Thrown after the checks above, so they run in the raising rows too.
      if (c.handlerThrows) throw std::runtime_error("trigger failed");
    });
    const TTriggerCall call{.Kind = TTriggerKind::AfterUpdate, .Session = &session,
                            .RecordNumber = 17};
    if (c.handlerThrows) {
      // The handler's exception must reach the caller of DoTrigger, and the mode must still be
      // restored on the way out.
      EXPECT_THROW(engine.DoTrigger(call), std::runtime_error);
    } else {
      engine.DoTrigger(call);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(session.ClientMode(), c.startsInClientMode);

    engine.SetTriggerErrorHandler([&](const TTriggerErrorCall& errorCall, TErrorAction& action) {
      EXPECT_TRUE(session.ClientMode());
      // The action arrives preset to Fail, so a handler that leaves it alone gets the same answer
      // as having no handler.
      EXPECT_EQ(action, TErrorAction::Fail);
      EXPECT_EQ(errorCall.Kind, TTriggerErrorKind::Delete);
      try {
        // An exception_ptr can only be inspected by rethrowing it; the catch below keeps the error
        // inside the handler.
        std::rethrow_exception(errorCall.Error);
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "locked");
      }
      // Retry differs from the preset Fail, so the check after the call proves that the assignment
      // travels back through the reference.
      action = TErrorAction::Retry;
    });
    const TErrorAction action = engine.DoTriggerError(
        {.Kind = TTriggerErrorKind::Delete,
         .Session = &session,
         .Error = std::make_exception_ptr(std::runtime_error("locked"))});
    EXPECT_EQ(action, TErrorAction::Retry);
    EXPECT_EQ(session.ClientMode(), c.startsInClientMode);
  }
}

TEST(Triggers, KindNumbersAreThoseOfTheComponentEvents) {
  // The numbers are pinned, so reordering the enumerators in a way that shifts one of these values
  // fails here.
  EXPECT_EQ(static_cast<int>(TTriggerKind::BeforeInsert), 0);
  EXPECT_EQ(static_cast<int>(TTriggerKind::AfterDelete), 5);
  EXPECT_EQ(static_cast<int>(TTriggerErrorKind::Update), 1);
  EXPECT_EQ(static_cast<int>(TTriggerErrorKind::Delete), 3);
  EXPECT_EQ(static_cast<int>(TErrorAction::Retry), 2);
}

// Installs every server hook, each recording its name and values.
void InstallServerHooks(TDataEngine& engine, std::vector<std::string>& log,
                        FakeSession* expectedSession) {
  // The hooks keep a reference to log, so log must exist for as long as the engine may call them.
  engine.SetOnServerStart([&log] { log.push_back("start"); });
  engine.SetOnServerStop([&log] { log.push_back("stop"); });
  engine.SetOnServerLogEvent([&log](const TLogRecordImage& record) {
    log.push_back("logevent " + std::to_string(record[0]));
  });
  engine.SetOnServerLogCount([&log] {
    log.push_back("logcount");
    // Differs from the 0 that the engine reports when no hook runs.
    return 12;
  });
  engine.SetOnServerLogRecord([&log](int32_t number, TLogRecordImage& record) {
    // The caller passes a record whose first byte is 3, yet the hook must receive an image of
    // zeros; a leftover byte would be logged as dirty.
    bool zeroed = true;
    for (uint8_t b : record) zeroed = zeroed && b == 0;
    log.push_back("logrecord " + std::to_string(number) + (zeroed ? " zeroed" : " dirty"));
    record[0] = 9;
  });
  engine.SetOnServerConnect([&log](bool encrypted, std::string_view address) {
    log.push_back("connect " + std::string(address) + (encrypted ? " encrypted" : ""));
    return std::make_shared<int>(5);
  });
  engine.SetOnServerReconnect(
      [&log](bool, std::string_view address, const TServerUserData& data) {
        // No separator stands between address and number, so an address ending in .2 followed by
        // the user data 5 is logged as ending in .25. The 5 is the value made by the connect hook.
        log.push_back("reconnect " + std::string(address) +
                      std::to_string(*static_cast<int*>(data.get())));
      });
  engine.SetOnServerLogin([&log](std::string_view user, const TServerUserData&) {
    log.push_back("login " + std::string(user));
  });
  engine.SetOnServerLogout([&log](const TServerUserData&) { log.push_back("logout"); });
  engine.SetOnServerDisconnect([&log](const TServerUserData&, std::string_view address) {
    log.push_back("disconnect " + std::string(address));
  });
  engine.SetOnServerScheduledEvent([&log](std::string_view name, bool& completed) {
    log.push_back("event " + std::string(name));
    completed = true;
  });
  engine.SetOnServerProcedure([&log, expectedSession](TClientModeSession& session,
                                                      std::string_view name,
                                                      const TServerProcedureParams& params) {
    EXPECT_EQ(&session, expectedSession);
    EXPECT_TRUE(session.ClientMode());
    log.push_back("procedure " + std::string(name) + " " + std::to_string(params.Count));
    // One output value and a two-byte buffer appear in the result string as out=1/2.
    return TServerProcedureResult{1, {7, 7}};
  });
}

// Calls every server event once; returns what the calls returned.
std::string CallEveryServerEvent(TDataEngine& engine, FakeSession& session) {
  std::string results;
  engine.DoServerStart();
  engine.DoServerStop();
  TLogRecordImage record{};
  record[0] = 3;
  engine.DoServerLogEvent(record);
  results += "count=" + std::to_string(engine.DoServerLogCount());
  engine.DoServerLogRecord(4, record);
  results += " record0=" + std::to_string(record[0]);
  // The user data from connect is handed to the next three calls; it is null when no connect hook
  // ran.
  const TServerUserData data = engine.DoServerConnect(true, "10.0.0.1");
  results += data ? " data" : " nodata";
  engine.DoServerReconnect(false, "10.0.0.2", data);
  engine.DoServerLogin("Admin", data);
  engine.DoServerLogout(data);
  engine.DoServerDisconnect(data, "10.0.0.2");
  // Starts false, so the result reads pending unless a hook sets it.
  bool completed = false;
  engine.DoServerScheduledEvent("Nightly", completed);
  results += completed ? " completed" : " pending";
  const std::vector<uint8_t> input = {1, 2, 3};
  const TServerProcedureResult out =
      engine.DoServerProcedure(session, "Sum", {.Count = 2, .Buffer = input});
  results += " out=" + std::to_string(out.OutputCount) + "/" + std::to_string(out.Buffer.size());
  return results;
}

TEST(ServerEvents, InClientModeEveryCallDoesNothing) {
  TDataEngine engine;
  FakeSession session(false);
  std::vector<std::string> log;
  // The hooks are installed although none may run: the silence then comes from the engine type,
  // not from missing handlers.
  InstallServerHooks(engine, log, &session);
  TLogRecordImage record{};
  record[0] = 3;
  EXPECT_EQ(CallEveryServerEvent(engine, session),
            "count=0 record0=3 nodata pending out=0/0");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(session.switches, 0);
}

TEST(ServerEvents, InServerModeEveryHookIsCalledWithItsValues) {
  TDataEngine engine;
  engine.EngineType = TEngineType::etServer;
  FakeSession session(false);
  // Without hooks the defaults come back.
  EXPECT_EQ(CallEveryServerEvent(engine, session), "count=0 record0=3 nodata pending out=0/0");

  std::vector<std::string> log;
  InstallServerHooks(engine, log, &session);
  EXPECT_EQ(CallEveryServerEvent(engine, session), "count=12 record0=9 data completed out=1/2");
  // The entries follow the call order in CallEveryServerEvent, so a change there must be repeated
  // here.
  EXPECT_EQ(log, (std::vector<std::string>{"start", "stop", "logevent 3", "logcount",
                                           "logrecord 4 zeroed", "connect 10.0.0.1 encrypted",
                                           "reconnect 10.0.0.25", "login Admin", "logout",
                                           "disconnect 10.0.0.2", "event Nightly",
                                           "procedure Sum 2"}));
  EXPECT_FALSE(session.ClientMode());
}

}  // namespace
}  // namespace korvex
