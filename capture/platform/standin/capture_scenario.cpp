#include "capture_scenario.hpp"

#include <sstream>
#include <stdexcept>

namespace tembril::standin {
namespace {

// Splits `text` at unescaped '|' and resolves the escapes of each field.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      switch (n) {
        case 'n': fields.back() += '\n'; break;
        case 't': fields.back() += '\t'; break;
        default: fields.back() += n; break;  // \| and \\ and anything else
      }
    } else if (c == '|') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Takes the next blank-separated word off the front of `text`.
std::string takeWord(std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) {
    text.clear();
    return {};
  }
  std::size_t end = text.find_first_of(" \t", start);
  std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  text = end == std::string::npos ? std::string() : text.substr(end);
  return word;
}

std::string trimmed(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

double parseSeconds(const std::string& word, const std::string& line) {
  try {
    std::size_t used = 0;
    double value = std::stod(word, &used);
    if (used == word.size() && value >= 0) return value;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument("bad seconds in scenario line: " + line);
}

std::optional<std::optional<platform::StreamError>> parseAddError(const std::string& rest) {
  if (rest == "none") return std::optional<platform::StreamError>{};
  return std::optional<platform::StreamError>{parseScenarioError(rest)};
}

}  // namespace

platform::StreamError parseScenarioError(const std::string& text) {
  auto fields = splitFields(text);
  if (fields.size() < 3) throw std::invalid_argument("scenario error needs domain|code|description: " + text);
  platform::StreamError error;
  error.domain = fields[0];
  try {
    std::size_t used = 0;
    error.code = std::stoll(fields[1], &used);
    if (used != fields[1].size()) throw std::invalid_argument("code");
  } catch (const std::exception&) {
    throw std::invalid_argument("bad error code in scenario: " + text);
  }
  error.localizedDescription = fields[2];
  for (std::size_t i = 3; i < fields.size(); ++i) {
    const std::string& entry = fields[i];
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos || entry.size() < eq + 3 || entry[eq + 2] != ':' ||
        (entry[eq + 1] != 's' && entry[eq + 1] != 'n')) {
      throw std::invalid_argument("bad user-info entry in scenario: " + entry);
    }
    error.userInfo.push_back(platform::UserInfoEntry{entry.substr(0, eq), entry.substr(eq + 3), entry[eq + 1] == 's'});
  }
  return error;
}

Scenario parseScenario(const std::string& text) {
  Scenario scenario;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string rest = line;
    std::string word = takeWord(rest);
    if (word.empty() || word[0] == '#') continue;
    if (word == "permission") {
      std::string value = trimmed(rest);
      if (value != "granted" && value != "denied") throw std::invalid_argument("bad permission: " + line);
      scenario.permissionGranted = value == "granted";
    } else if (word == "displays") {
      scenario.displays = std::stoi(trimmed(rest));
    } else if (word == "content-error") {
      scenario.contentError = parseScenarioError(trimmed(rest));
    } else if (word == "content-delay") {
      scenario.contentDelaySeconds = parseSeconds(trimmed(rest), line);
    } else if (word == "stream") {
      Scenario::Directive d;
      std::string selector = takeWord(rest);
      d.selector = selector == "*" ? 0 : std::stoi(selector);
      if (d.selector < 0) throw std::invalid_argument("bad stream selector: " + line);
      std::string kind = takeWord(rest);
      d.words.push_back(kind);
      if (kind == "add-error") {
        d.words.push_back(takeWord(rest));
        if (d.words[1] != "audio" && d.words[1] != "screen") throw std::invalid_argument("bad output: " + line);
        d.rest = trimmed(rest);
        parseAddError(d.rest);
      } else if (kind == "fail-at") {
        d.words.push_back(takeWord(rest));
        parseSeconds(d.words[1], line);
        d.rest = trimmed(rest);
        parseScenarioError(d.rest);
      } else if (kind == "start-error" || kind == "stop-error") {
        d.rest = trimmed(rest);
        parseScenarioError(d.rest);
      } else if (kind == "start-delay") {
        d.words.push_back(takeWord(rest));
        parseSeconds(d.words[1], line);
      } else if (kind == "audio") {
        d.words.push_back(takeWord(rest));
        if (d.words[1] != "on" && d.words[1] != "off") throw std::invalid_argument("bad audio: " + line);
      } else if (kind == "stop-hang") {
      } else {
        throw std::invalid_argument("unknown stream directive: " + line);
      }
      scenario.streamDirectives.push_back(std::move(d));
    } else {
      throw std::invalid_argument("unknown scenario directive: " + line);
    }
  }
  return scenario;
}

StreamBehaviour Scenario::stream(int number) const {
  StreamBehaviour b;
  for (const auto& d : streamDirectives) {
    if (d.selector != 0 && d.selector != number) continue;
    const std::string& kind = d.words[0];
    if (kind == "add-error") {
      (d.words[1] == "audio" ? b.audioAddError : b.screenAddError) = parseAddError(d.rest);
    } else if (kind == "fail-at") {
      b.failures.push_back(ScheduledFailure{std::stod(d.words[1]), parseScenarioError(d.rest)});
    } else if (kind == "start-error") {
      b.startError = parseScenarioError(d.rest);
    } else if (kind == "stop-error") {
      b.stopError = parseScenarioError(d.rest);
    } else if (kind == "start-delay") {
      b.startDelaySeconds = std::stod(d.words[1]);
    } else if (kind == "audio") {
      b.audio = d.words[1] == "on";
    } else if (kind == "stop-hang") {
      b.stopHangs = true;
    }
  }
  return b;
}

}  // namespace tembril::standin
