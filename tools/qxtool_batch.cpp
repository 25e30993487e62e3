#include "tools/qxtool_batch.h"

#include <unistd.h>

#include <algorithm>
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

int ForEach(const std::vector<std::string>& inputs, const TQXToolBatch& how,
            const std::function<int(size_t index)>& each,
            const std::function<void(size_t index)>& succeeded) {
  TQXToolProgress& bar = TQXToolProgress::Bar();
  bar.Files(inputs.size());
  const bool stdoutIsTerminal = isatty(STDOUT_FILENO) != 0;
  int result = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    bar.File(i);
    // What a file prints on a terminal starts on a line of its own.
    if (stdoutIsTerminal) bar.Clear();
    gFailure = TFailure();
    int code = 1;
    try {
      code = each(i);
    } catch (const std::exception& e) {
      // A fault inside one file's handling is that file's failure, not the
      // end of the run.
      code = QXToolCannot("read", inputs[i], e.what());
    }
    if (code == 0) {
      if (succeeded) succeeded(i);
    } else {
      result = 1;
      if (how.JsonLines) {
        // A subcommand that failed without saying why through QXToolCannot
        // has still printed its own message on standard error.
        const std::string why = gFailure.Set ? gFailure.Why : "failed with exit code " + std::to_string(code);
        const std::string message = gFailure.Set ? gFailure.Message : inputs[i] + " " + why;
        std::printf("{\"file\": %s, \"error\": %s, \"message\": %s}\n", QXToolJson(inputs[i]).c_str(),
                    QXToolJson(why).c_str(), QXToolJson(message).c_str());
      }
    }
    // A stage downstream sees each file's lines as soon as they are whole.
    std::fflush(stdout);
  }
  bar.Done();
  return result;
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
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) inputs.push_back(line);
  }
  if (std::cin.bad()) return "cannot read the list of files on standard input";
  return "";
}

int QXToolForEachInput(const std::vector<std::string>& inputs, const TQXToolBatch& how,
                       const std::function<int(const std::string& input)>& each) {
  return ForEach(inputs, how, [&](size_t i) { return each(inputs[i]); }, nullptr);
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
      inputs, how, [&](size_t i) { return each(inputs[i], outputs[i]); },
      [&](size_t i) {
        if (how.JsonLines)
          std::printf("{\"file\": %s, \"output\": %s}\n", QXToolJson(inputs[i]).c_str(),
                      QXToolJson(outputs[i]).c_str());
      });
}
