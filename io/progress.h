// The progress record that every load and save entry builds on its stack and
// hands by address to the readers, writers and codecs.
//
// Codecs poll the abort flag between rows and set it to report a failure; the
// flag is atomic because another thread (the user interface, while a worker
// thread loads) may raise it to stop the work at the next row. A failure
// carries a short reason beside the flag, in the words a user reads after the
// file name ("strip 3 lies past the end of the file"), so whoever shows the
// failure can say why.
#pragma once

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Why a load or save failed. The first reason wins: later failures are
// usually consequences of the first (a damaged strip, then a short page).
// Guarded, because a worker thread writes it while the caller may read it.
class TQXFailureReason {
 public:
  void Set(std::string_view why) {
    std::lock_guard<std::mutex> l(fLock);
    if (fText.empty()) fText = why;
  }
  std::string Get() const {
    std::lock_guard<std::mutex> l(fLock);
    return fText;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(fLock);
    fText.clear();
  }

 private:
  mutable std::mutex fLock;
  std::string fText;
};

// A library's or the system's message as a reason: the first letter goes
// lower case unless the first word is an acronym ("Bogus marker length" reads
// "bogus marker length"; "IHDR: CRC error" stays), a final full stop goes.
inline std::string QXReasonOf(std::string_view message) {
  std::string r(message);
  while (!r.empty() && (r.back() == '.' || std::isspace(static_cast<unsigned char>(r.back())))) r.pop_back();
  if (r.size() >= 2 && std::isupper(static_cast<unsigned char>(r[0])) &&
      !std::isupper(static_cast<unsigned char>(r[1])))
    r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

// The system's words for an error number ("no such file or directory").
inline std::string QXSystemReason(int errnum) { return QXReasonOf(std::strerror(errnum)); }

// "2000000 x 2000000 pixels", as reasons about an image's size say it.
inline std::string QXPixelsText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Why a write stopped short: the system's words when it gave an error
// number, else the plain fact.
inline std::string QXShortWriteReason(int errnum) { return errnum ? QXSystemReason(errnum) : "short write"; }

// Progress event: the sender and the percentage done.
using TQXProgressEvent = std::function<void(void* Sender, int per)>;

struct TProgressRec {
  TQXProgressEvent fOnProgress;
  void* Sender = nullptr;
  int val = 0;        // units done
  int tot = 0;        // units in all
  double per1 = 0;    // percent per unit of the first kind (typically a row)
  double per2 = 0;    // percent per unit of the second kind (typically a strip or tile)
  std::atomic<bool>* Aborting = nullptr;
  TQXFailureReason* Reason = nullptr;  // may be null: the caller wants no reason
  std::atomic<bool>* Damage = nullptr;  // may be null: the caller keeps no damage flag

  bool IsAborting() const { return Aborting && Aborting->load(std::memory_order_relaxed); }
  // Reports a failure to the entry point that built the record.
  void Fail() const {
    if (Aborting) Aborting->store(true, std::memory_order_relaxed);
  }
  // The same, saying why (kept only when no reason was given before).
  void Fail(std::string_view why) const {
    if (Reason) Reason->Set(why);
    Fail();
  }
  // Reports that the page was decoded only in part. What was decoded stays
  // (a view may show it), but the load is not a success: whoever built the
  // record learns the file is damaged, and why.
  void Damaged(std::string_view why) const {
    if (Reason) Reason->Set(why);
    if (Damage) Damage->store(true, std::memory_order_relaxed);
  }
  bool WasDamaged() const { return Damage && Damage->load(std::memory_order_relaxed); }
  void Report(int per) const {
    if (fOnProgress) fOnProgress(Sender, per);
  }
};
