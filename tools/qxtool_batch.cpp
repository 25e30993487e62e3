#include "tools/qxtool_batch.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>

#include "tools/qxtool_json.h"
#include "tools/qxtool_progress.h"

namespace {

namespace fs = std::filesystem;

// The failure of the input in hand, as the subcommand reported it.
struct TFailure {
  bool Set = false;
  std::string Why, Message;
};
TFailure gFailure;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The next name of a list, one a line; empty lines are left out and a
// carriage return before the line end (a list written on Windows) dropped.
bool NextListed(std::istream& list, std::string& name) {
  while (std::getline(list, name)) {
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) return true;
  }
  return false;
}

// Handles the inputs `next` gives, one after the other, `count` of them (0
// when the count is not known ahead).
int ForEach(size_t count, const std::function<bool(std::string& input)>& next, const TQXToolBatch& how,
            const std::function<int(size_t index, const std::string& input)>& each,
            const std::function<void(size_t index, const std::string& input)>& succeeded) {
  TQXToolProgress& bar = TQXToolProgress::Bar();
  if (count) bar.Files(count);
  else bar.Stream();
  const bool stdoutIsTerminal = isatty(STDOUT_FILENO) != 0;
  int result = 0;
  std::string input;
  for (size_t i = 0; next(input); ++i) {
    bar.File(i);
    // What a file prints on a terminal starts on a line of its own.
    if (stdoutIsTerminal) bar.Clear();
    gFailure = TFailure();
    int code = 1;
    try {
      code = each(i, input);
    } catch (const std::exception& e) {
      // A fault inside one file's handling is that file's failure, not the
      // end of the run.
      code = QXToolCannot("read", input, e.what());
    }
    if (code == 0) {
      if (succeeded) succeeded(i, input);
    } else {
      result = 1;
      if (how.JsonLines) {
        // A subcommand that failed without saying why through QXToolCannot
        // has still printed its own message on standard error.
        const std::string why = gFailure.Set ? gFailure.Why : "failed with exit code " + std::to_string(code);
        const std::string message = gFailure.Set ? gFailure.Message : input + " " + why;
        std::printf("{\"file\": %s, \"error\": %s, \"message\": %s}\n", QXToolJson(input).c_str(),
                    QXToolJson(why).c_str(), QXToolJson(message).c_str());
      }
    }
    // A stage downstream sees each file's lines as soon as they are whole.
    std::fflush(stdout);
  }
  bar.Done();
  return result;
}

// The inputs of a list held whole, in order.
std::function<bool(std::string&)> Over(const std::vector<std::string>& inputs) {
  return [&inputs, i = size_t(0)](std::string& input) mutable {
    if (i == inputs.size()) return false;
    input = inputs[i++];
    return true;
  };
}

}  // namespace

int QXToolFail(const std::string& message, const std::string& why) {
  TQXToolProgress::Bar().Clear();
  std::fprintf(stderr, "qxtool: %s\n", message.c_str());
  std::fflush(stderr);
  gFailure.Set = true;
  gFailure.Why = why;
  gFailure.Message = message;
  return 1;
}

int QXToolCannot(const std::string& verb, const std::string& file, const std::string& why) {
  return QXToolFail("cannot " + verb + " " + file + ": " + why, why);
}

std::string QXToolExpandInputs(std::vector<std::string>& inputs) {
  const bool dash = std::find(inputs.begin(), inputs.end(), "-") != inputs.end();
  if (!dash) return "";
  if (inputs.size() != 1) return "- (the list of files on standard input) must be the only input";
  inputs.clear();
  std::string line;
  while (NextListed(std::cin, line)) inputs.push_back(line);
  if (std::cin.bad()) return "cannot read the list of files on standard input";
  return "";
}

int QXToolForEachInput(const std::vector<std::string>& inputs, const TQXToolBatch& how,
                       const std::function<int(const std::string& input)>& each) {
  return ForEach(inputs.size(), Over(inputs), how, [&](size_t, const std::string& f) { return each(f); }, nullptr);
}

int QXToolForEachListed(std::istream& list, const TQXToolBatch& how,
                        const std::function<int(const std::string& input)>& each) {
  return ForEach(
      0, [&list](std::string& input) { return NextListed(list, input); }, how,
      [&](size_t, const std::string& f) { return each(f); }, nullptr);
}

std::string QXToolOutputNames(const std::vector<std::string>& inputs, const std::string& outDir,
                              const std::string& ext, std::vector<std::string>& outputs) {
  std::error_code ec;
  // Outputs are compared by where they land, whatever the spelling of the
  // folder (out, ./out, out/ and a link to it are one place).
  const fs::path place = fs::weakly_canonical(fs::absolute(outDir), ec);
  if (ec) return "cannot find the folder " + outDir + ": " + ec.message();
  std::map<std::string, size_t> taken;
  outputs.clear();
  for (size_t i = 0; i < inputs.size(); ++i) {
    const fs::path in(inputs[i]);
    std::string e = ext;
    if (e.empty()) {
      e = Lower(in.extension().string());
      if (!e.empty()) e.erase(0, 1);
    }
    if (e.empty()) return inputs[i] + " has no extension to keep: name the output format with --to";
    const std::string name = in.stem().string() + "." + e;
    const auto [it, fresh] = taken.emplace((place / name).lexically_normal().string(), i);
    const std::string out = (fs::path(outDir) / name).string();
    if (!fresh)
      return inputs[it->second] + " and " + inputs[i] + " would both be written to " + out +
             "; give them different names or send them to different folders";
    outputs.push_back(out);
  }
  // Made only for a run that goes ahead. Many processes may make the same
  // folder at once: one that finds it made by another goes on.
  fs::create_directories(outDir, ec);
  if (ec || !fs::is_directory(outDir))
    return "cannot make the folder " + outDir + ": " +
           (ec ? ec.message() : std::string("a file of that name is in the way"));
  return "";
}

int QXToolForEachOutput(const std::vector<std::string>& inputs, const std::string& outDir, const std::string& ext,
                        const TQXToolBatch& how,
                        const std::function<int(const std::string& input, const std::string& output)>& each) {
  std::vector<std::string> outputs;
  const std::string why = QXToolOutputNames(inputs, outDir, ext, outputs);
  if (!why.empty()) {
    std::fprintf(stderr, "qxtool: %s\n", why.c_str());
    return 2;
  }
  return ForEach(
      inputs.size(), Over(inputs), how, [&](size_t i, const std::string& in) { return each(in, outputs[i]); },
      [&](size_t i, const std::string& in) {
        if (how.JsonLines)
          std::printf("{\"file\": %s, \"output\": %s}\n", QXToolJson(in).c_str(), QXToolJson(outputs[i]).c_str());
      });
}
