/*
 * Plays the planning program that Varnis4 talks to: it publishes a handle in the registry, listens
 * on a socket for that handle, and passes records over the clipboard. Start makes it reachable,
 * then each incoming message runs through OnMessage, which takes a record from the clipboard, puts
 * one there, or notes an answer. Clipboard data is written before the message that announces it.
 * Every step goes into one log that tests read. Stop, Crash and BeSilent are three ways to go
 * away, which differ in what they leave in the registry and at the socket path.
 */
#include "app/tests/tools/test_planning_program.h"

#include "base/clipboard_component.h"
#include "platform/core/registry_store.h"
#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace varnis::app::test {

using platform::PeerHandle;
using platform::PeerMessage;

namespace {

// Marks a handle made for an object, so that it differs from the plain handle of the process it
// lives in. Bit 30 lies below the sign bit, so it does not turn the 32-bit integer stored by Start
// negative.
constexpr PeerHandle kObjectHandleBit = 1u << 30;

// Gives the text used in log lines. Lists are joined with bars, so "a" and "b" become a|b. Doubles
// pass through a stream with its default six digits: 2.5 stays 2.5, but 1234567 becomes
// 1.23457e+06.
std::string Value(const platform::PropertyValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) {
    std::ostringstream out;
    out << *d;
    return out.str();
  }
  if (const auto* lines = std::get_if<std::vector<std::string>>(&v)) {
    std::string joined;
    for (const auto& line : *lines) joined += (joined.empty() ? "" : "|") + line;
    return joined;
  }
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* l = std::get_if<int64_t>(&v)) return std::to_string(*l);
  return std::get<bool>(v) ? "True" : "False";
}

// A socket under the path: listening and never served, or (listen false)
// bound and closed, as a crashed program leaves it.
int BindSocket(const std::string& path, bool listen) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is never written, so the path stays terminated
  // even when it is too long and gets cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // bind fails on a path that already exists, even when nobody listens there any more.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listen && ::listen(fd, 16) != 0)) {
    close(fd);
    return -1;
  }
  // Closing does not remove the path, so later connections are refused. The result is -1 here as
  // well as on failure, since there is no descriptor to keep.
  if (!listen) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Properties without a default keep their value, and a record of an unregistered class is left
// unchanged.
void ResetToDefaults(platform::Component& record) {
  const auto cls = platform::FindComponentClass(record.ClassName());
  if (!cls) return;
  for (const auto& p : cls->properties)
    if (p.defaultValue) p.set(record, *p.defaultValue);
}

std::vector<std::string> PropertyLines(const platform::Component& record) {
  std::vector<std::string> lines;
  const auto cls = platform::FindComponentClass(record.ClassName());
  if (!cls) return lines;
  for (const auto& p : cls->properties) lines.push_back(p.name + "=" + Value(p.get(record)));
  return lines;
}

TTestPlanningProgram::TTestPlanningProgram(Options options) : options_(std::move(options)) {
  if (options_.registry == nullptr) {
    ownRegistry_ = std::make_unique<platform::FileRegistryStore>();
    options_.registry = ownRegistry_.get();
  }
  // A handle of 0 means "choose one". The test program's own main passes the plain process handle
  // instead.
  if (options_.handle == 0) options_.handle = platform::OwnProcessHandle() | kObjectHandleBit;
  RegisterExchangeClasses();
  link_ = std::make_unique<platform::PeerLink>(options_.handle, options_.socketFolder);
  link_->SetHandler([this](const PeerMessage& m) { return OnMessage(m); });
  link_->SetLogger([this](const std::string& line) { Log("link: " + line); });
}

TTestPlanningProgram::~TTestPlanningProgram() {
  if (silentSocket_ >= 0) close(silentSocket_);
}

// Listens before publishing, so whoever reads the handle finds a socket behind it. False can mean
// that either step failed.
bool TTestPlanningProgram::Start() {
  if (!link_->Listen()) return false;
  return options_.registry->WriteInteger(options_.registryKey, "Handle", static_cast<int32_t>(Handle()));
}

// The reverse of Start: the handle is withdrawn first, so nobody picks it up while the socket is
// closing.
void TTestPlanningProgram::Stop() {
  options_.registry->WriteInteger(options_.registryKey, "Handle", 0);
  link_->Close();
}

// The handle stays in the registry and a dead socket stays at its path, so Varnis4 finds a partner
// that refuses the connection.
void TTestPlanningProgram::Crash() {
  link_->Close();
  BindSocket(platform::PeerSocketPath(Handle(), link_->Folder()), false);
}

// The system accepts connections into the queue of 16, but nobody reads them, so a sender connects
// and then waits in vain. The descriptor has to stay open for this until the destructor closes it.
void TTestPlanningProgram::BeSilent() {
  link_->Close();
  silentSocket_ = BindSocket(platform::PeerSocketPath(Handle(), link_->Folder()), true);
}

// Read anew for every send, so Varnis4 may start or restart later than this program. Without an
// entry the handle is 0.
PeerHandle TTestPlanningProgram::VarnisHandle() const {
  return static_cast<PeerHandle>(options_.registry->ReadInteger(kOwnRegistryKey, "Handle", 0));
}

void TTestPlanningProgram::Log(const std::string& line) {
  log.push_back(line);
  if (onLog) onLog(line);
}

// The result only tells whether the question was delivered; the answer comes as a message of its
// own and is noted in OnMessage.
platform::PeerSendResult TTestPlanningProgram::AskPosition(const std::string& text, int timeoutMs) {
  Log("ask " + text);
  const platform::PeerSendResult r = link_->CopyData(VarnisHandle(), 0, text, timeoutMs);
  if (!r.ok()) Log("ask not delivered");
  return r;
}

bool TTestPlanningProgram::Post(uint32_t message, int64_t lParam) {
  return link_->Post(VarnisHandle(), message, 0, lParam);
}

platform::PeerSendResult TTestPlanningProgram::PushProjectData(int timeoutMs) {
  if (beforeClipboard) beforeClipboard();
  // A busy clipboard is logged, but the message is still sent, unlike in Answer.
  if (!base::WriteComponentToClipboard(CFProjectData, projectData)) Log("clipboard busy");
  const platform::PeerSendResult r = link_->Send(VarnisHandle(), WM_XCHPROJECTDATA, 0, 0, timeoutMs);
  // Varnis4 empties the clipboard once it has read it. Across processes the
  // news that we no longer own the clipboard comes from the X server and may
  // arrive after Varnis4's answer on the socket: wait a moment for it.
  if (beforeClipboard) beforeClipboard();
  QDeadlineTimer deadline(2000);
  // The loss of the clipboard is only noticed while events are processed, so a plain sleep would
  // run into the full two seconds.
  while (platform::CurrentClipboard().HasFormat(CFProjectData) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::yieldCurrentThread();
  }
  Log(platform::CurrentClipboard().HasFormat(CFProjectData) ? "project data left" : "project data taken");
  return r;
}

int64_t TTestPlanningProgram::OnMessage(const PeerMessage& message) {
  switch (message.message) {
    case WM_XCHSIGE:
    case WM_XCHUNTER:
    case WM_XCHSYMBOL:
      HandOver(message.message);
      break;
    case WM_XCHPOSPLAN:
    case WM_XCHPOSMARKED:
    case WM_XCHCANCEL:
      answers.push_back(message.message);
      Log("answer " + std::to_string(message.message));
      break;
    // A ping is only logged; no message is sent back from here.
    case WM_XCHPING:
      Log(message.lParam == kPingAnswer ? "ping answer" : "ping");
      break;
    case WM_XCHPROJECTDATA:
      Answer(WM_XCHPROJECTDATA, CFProjectData, projectData);
      break;
    case WM_XCHSIGEINFODATA:
      Answer(WM_XCHSIGEINFODATA, CFSiGeInfoData, infoData);
      break;
    default:
      Log("message " + std::to_string(message.message));
      break;
  }
  return 0;
}

void TTestPlanningProgram::HandOver(uint32_t message) {
  platform::Component* record = &sige;
  uint16_t format = CFSiGe;
  if (message == WM_XCHUNTER) {
    record = &unter;
    format = CFUnter;
  } else if (message == WM_XCHSYMBOL) {
    record = &symbol;
    format = CFSymbol;
  }
  // The record is reused for each hand-over, so values from the previous one must not show up in
  // the log as if they had just arrived.
  ResetToDefaults(*record);
  if (beforeClipboard) beforeClipboard();
  try {
    // Null means that the format is not there. The formats that are present are logged instead, to
    // show what arrived in its place.
    if (base::ReadComponentFromClipboard(format, *record) == nullptr) {
      std::string formats;
      if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
        for (const QString& f : data->formats()) formats += " [" + f.toStdString() + "]";
      Log(std::to_string(message) + " without data; the clipboard holds" + formats);
      return;
    }
  } catch (const std::exception& e) {
    Log(std::to_string(message) + " unreadable: " + e.what());
    return;
  }
  Log(std::to_string(message) + " " + platform::ClipboardFormatName(format));
  for (const std::string& line : PropertyLines(*record)) Log(line);
  // A refusal takes precedence over a question: with both set, only the refusal is sent.
  if (refuseWith != 0) {
    Log("refuse " + std::to_string(refuseWith));
    Post(refuseWith);
  } else if (!askText.empty()) {
    AskPosition(askText, askTimeoutMs);
    if (pushProjectAfterAnswer) PushProjectData();
  }
}

// Sends the request's own message number back once the data is on the clipboard. If the clipboard
// is busy nothing is sent, so the other side is not told to fetch data that is not there.
void TTestPlanningProgram::Answer(uint32_t message, uint16_t format, const platform::Component& record) {
  Log("request " + std::to_string(message));
  if (beforeClipboard) beforeClipboard();
  if (!base::WriteComponentToClipboard(format, record)) {
    Log("clipboard busy");
    return;
  }
  const platform::PeerSendResult r = link_->Send(VarnisHandle(), message, 0, 0, 5000);
  Log(r.ok() ? "answered " + std::to_string(message) : "answer not delivered");
}

}  // namespace varnis::app::test
