// Running one qxtool subcommand over many files: the inputs come from the
// command line or, with "-" as the only input, one path a line on standard
// input; each input is handled by itself, a failure is named with its
// reason and the run goes on; the run fails when any input failed.
//
// A subcommand that makes one output per input (convert, render) names the
// outputs after the inputs in one folder, and refuses up front a run in
// which two inputs would write the same output (a.tif and a.png both to
// a.png), rather than letting the later overwrite the earlier.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// Every failure of a subcommand goes through these, so that a run over many
// files knows which input failed and why. Prints "qxtool: cannot VERB FILE:
// WHY" (or "qxtool: MESSAGE") on standard error and answers 1, the exit
// code of a failed input.
int QXToolCannot(const std::string& verb, const std::string& file, const std::string& why);
int QXToolFail(const std::string& message, const std::string& why);

struct TQXToolBatch {
  // One JSON object a line on standard output for each input: the
  // subcommand's own, and for a failed input {"file": F, "error": REASON,
  // "message": "cannot read F: REASON"}, so that a pipeline reading standard
  // output alone sees every input accounted for.
  bool JsonLines = false;
};

// "-" as the only input becomes the lines of standard input (empty lines
// and a final carriage return left out), read whole: for the subcommands
// that check their outputs against one another first. Answers "" or what is
// wrong.
std::string QXToolExpandInputs(std::vector<std::string>& inputs);

// Calls each(input) for every input, in order, after the previous one ended;
// an exception thrown by it fails that input alone. Answers 0 when every
// input succeeded, else 1.
int QXToolForEachInput(const std::vector<std::string>& inputs, const TQXToolBatch& how,
                       const std::function<int(const std::string& input)>& each);

// As QXToolForEachInput over the names of `list`, one a line, each handled
// as soon as its line is read: a stage that streams names through answers
// each file while the next are still on their way, in memory that does not
// grow with the list.
int QXToolForEachListed(std::istream& list, const TQXToolBatch& how,
                        const std::function<int(const std::string& input)>& each);

// outDir/STEM.EXT for each input (STEM its name less the last extension;
// EXT `ext`, or the input's own extension in lower case when `ext` is
// empty). Answers "" or why the run cannot go ahead: two inputs that meet in
// one output, an input without an extension when `ext` is empty, a folder
// that cannot be made.
std::string QXToolOutputNames(const std::vector<std::string>& inputs, const std::string& outDir,
                              const std::string& ext, std::vector<std::string>& outputs);

// The many-file form of a subcommand that writes one output per input:
// names the outputs, then calls each(input, output) as QXToolForEachInput
// does. With JsonLines, a success prints {"file": IN, "output": OUT}.
// Answers 2 (after saying why) when the outputs cannot be named.
int QXToolForEachOutput(const std::vector<std::string>& inputs, const std::string& outDir, const std::string& ext,
                        const TQXToolBatch& how,
                        const std::function<int(const std::string& input, const std::string& output)>& each);
