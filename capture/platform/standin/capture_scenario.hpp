// Scenario of the Linux stand-in for the capture framework: what the fake
// system answers and how its capture streams behave in one run of the program.
// Test equipment only; never part of a shipped build.
//
// The scenario is read once from the environment variable
// TEMBRIL_STANDIN_SCENARIO: one directive per line ('#' starts a comment).
//
//   permission granted|denied            screen-recording permission (default granted)
//   displays N                           displays in the shareable content (default 1)
//   content-error ERROR                  the content query answers with ERROR
//   content-delay SECONDS                the content query answers after SECONDS
//   stream SEL add-error audio|screen ERROR|none
//                                        adding that output fails (none: fails
//                                        without an error object)
//   stream SEL start-error ERROR         starting the stream fails
//   stream SEL start-delay SECONDS       the start completes after SECONDS
//   stream SEL audio on|off              deliver audio buffers (default on)
//   stream SEL fail-at SECONDS ERROR     SECONDS after its start the stream stops
//                                        with ERROR (may be given several times;
//                                        each time the delegate hears of it)
//   stream SEL stop-error ERROR          a stop request completes with ERROR
//   stream SEL stop-hang                 a stop request never completes
//
// SEL is the stream's number in creation order (1 = the stream of the first
// start, 2 = the stream of the first restart attempt, ...) or '*' for every
// stream. ERROR is  domain|code|description[|key=s:text|key=n:debug-text...]:
// 's:' values are texts, 'n:' values are written as given. Inside ERROR,
// "\n", "\t", "\|" and "\\" stand for a newline, a tab, '|' and '\'.
//
// When TEMBRIL_STANDIN_TRACE names a file, each platform call is recorded
// there as one line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/capture.hpp"

namespace tembril::standin {

struct ScheduledFailure {
  double afterSeconds = 0;
  platform::StreamError error;
};

struct StreamBehaviour {
  std::optional<std::optional<platform::StreamError>> audioAddError;   // outer: fails; inner: error object
  std::optional<std::optional<platform::StreamError>> screenAddError;
  std::optional<platform::StreamError> startError;
  double startDelaySeconds = 0;
  bool audio = true;
  std::vector<ScheduledFailure> failures;
  std::optional<platform::StreamError> stopError;
  bool stopHangs = false;
};

struct Scenario {
  bool permissionGranted = true;
  int displays = 1;
  std::optional<platform::StreamError> contentError;
  double contentDelaySeconds = 0;

  // Behaviour of the stream with this number (1-based, creation order).
  StreamBehaviour stream(int number) const;

  struct Directive {
    int selector = 0;  // 0: every stream
    std::vector<std::string> words;
    std::string rest;  // text after the directive word (for ERROR)
  };
  std::vector<Directive> streamDirectives;
};

// Parses scenario text; throws std::invalid_argument on a malformed line.
Scenario parseScenario(const std::string& text);
platform::StreamError parseScenarioError(const std::string& text);

}  // namespace tembril::standin
