// varnis_test_planning: the planning program for tests as a program of its
// own (see test_planning_program.h). Not installed.
//
//   varnis_test_planning --log FILE [--ask TEXT] [--push-project]
//                        [--refuse N] [--silent] [--key "Keldra 5.0"]
//                        [--project-title T] [--owner LINE]
//
// Every log line goes to FILE at once (flushed), the first being "ready"
// once the handle is published. Ends on SIGTERM or when its window is
// closed.
#include "app/tests/tools/test_planning_program.h"

#include <QGuiApplication>
#include <QStringList>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

#include <fstream>
#include <iostream>

using varnis::app::test::TTestPlanningProgram;

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  auto option = [&](const char* name) {
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toStdString() : std::string();
  };
  const std::string logFile = option("--log");
  if (logFile.empty()) {
    std::cerr << "usage: varnis_test_planning --log FILE [options]\n";
    return 2;
  }
  std::ofstream out(logFile, std::ios::app);

  TTestPlanningProgram::Options options;
  if (const std::string key = option("--key"); !key.empty()) options.registryKey = "Software\\Ortelan\\" + key;
  options.handle = varnis::platform::OwnProcessHandle();
  TTestPlanningProgram program(options);
  program.onLog = [&out](const std::string& line) { out << line << std::endl; };
  program.askText = option("--ask");
  program.askTimeoutMs = 120000;  // a person (or a test's input) answers the question
  program.pushProjectAfterAnswer = args.contains(QLatin1String("--push-project"));
  if (const std::string refuse = option("--refuse"); !refuse.empty())
    program.refuseWith = static_cast<uint32_t>(std::stoul(refuse));
  program.projectData.ProjectTitle = option("--project-title");
  program.projectData.AdrOwner = option("--owner");

  // A small window, so that the program has a place on the display.
  QWindow window;
  window.setTitle(QStringLiteral("Keldra (Test)"));
  window.resize(120, 40);
  window.show();

  // A fresh server time before each clipboard use: a change of the window's
  // title brings a property notification with the server's time, and a
  // round trip makes sure it has arrived before the events are processed.
  int titles = 0;
  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
  program.beforeClipboard = [&] {
    window.setTitle(QStringLiteral("Keldra (Test) %1").arg(++titles));
    if (x11 != nullptr) {
      xcb_connection_t* connection = x11->connection();
      free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    QCoreApplication::processEvents();
  };

  if (!program.Start()) {
    out << "cannot listen" << std::endl;
    return 1;
  }
  if (args.contains(QLatin1String("--silent"))) program.BeSilent();
  out << "ready " << program.Handle() << std::endl;
  return app.exec();
}
