/*
 * Maps TCursor ids to Qt cursors. Built-in ids go to Qt's standard shapes. Other ids are looked up
 * in a table that RegisterCursor fills from images in the compiled-in qxcursors resource. An index
 * file in that resource, parsed once, gives each resource name its image file and hot spot. The
 * table is guarded by gLock, while the index is a function-local static built once on first use.
 */
#include "platform/cursors.h"

#include <QCursor>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <map>
#include <mutex>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped here at global scope and
// called from within qx.
static void InitCursorResources() { Q_INIT_RESOURCE(qxcursors); }

namespace qx {

namespace {

struct Entry {
  std::string file;
  TPoint hot;
};

// resource name -> file and hot spot, read once from the index.
const std::map<std::string, Entry, std::less<>>& Index() {
  // Each index line reads "name file hotX hotY", separated by single spaces. Lines with another
  // field count, or starting with #, are skipped, and a later line with the same name overwrites
  // an earlier one. Without the file the map is empty and every lookup fails.
  static const std::map<std::string, Entry, std::less<>> index = [] {
    InitCursorResources();
    std::map<std::string, Entry, std::less<>> m;
    QFile f(":/qx/cursors/index.txt");
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return m;
    while (!f.atEnd()) {
      const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
      if (parts.size() != 4 || parts[0].startsWith('#')) continue;
      m[parts[0].toStdString()] = Entry{parts[1].toStdString(), TPoint{parts[2].toInt(), parts[3].toInt()}};
    }
    return m;
  }();
  return index;
}

struct Registered {
  std::string name;
  TPoint hot;
  QCursor cursor;
};

std::mutex gLock;
std::map<TCursor, Registered>& Table() {
  static std::map<TCursor, Registered> t;
  return t;
}

}  // namespace

QImage CursorImage(std::string_view resourceName) {
  const auto& idx = Index();
  auto it = idx.find(resourceName);
  // Unknown names give a null image; so does a file Qt cannot load.
  if (it == idx.end()) return QImage();
  return QImage(QString::fromStdString(":/qx/cursors/" + it->second.file));
}

bool RegisterCursor(TCursor id, std::string_view resourceName) {
  const auto& idx = Index();
  auto it = idx.find(resourceName);
  // A failure leaves the table untouched. Registering an id again replaces its entry, and only the
  // table write is done under the lock.
  if (it == idx.end()) return false;
  const QImage img = CursorImage(resourceName);
  if (img.isNull()) return false;
  std::lock_guard<std::mutex> g(gLock);
  Table()[id] = Registered{std::string(resourceName), it->second.hot,
                           QCursor(QPixmap::fromImage(img), it->second.hot.X, it->second.hot.Y)};
  return true;
}

void RegisterViewCursors() {
  static const char* const kNames[] = {
      "ZOOMMENO", "ZOOMPIU", "CROCE",   "GOMMA",   "MANO",    "PENNA",   "CROCE1",  "CROCE3",
      "MOVE2",    "MOVEY",   "MOVE1",   "MOVEX",   "MOVE",    "CROCE3+", "CROCE3-", "CROCE2",
      "CROCE2+",  "CROCE2-", "CROCE2-", "1795",    "1796",    "1797",    "1798",    "1799",
      "1800",     "1801",    "1802",    "1803",    "1803",    "1805",    "1806",    "1807",
      "1808",     "ROT1",    "ROT2",    "ROT3",    "ROT4"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == crQXLast - crQXFirst + 1);
  TCursor id = crQXFirst;
  // Names go to consecutive ids from crQXFirst, and the static_assert keeps the list as long as
  // that range. Results are ignored: a name that fails leaves its id unregistered, and QtCursor
  // then shows the arrow.
  for (const char* n : kNames) RegisterCursor(id++, n);
}

bool CursorRegistered(TCursor id) {
  std::lock_guard<std::mutex> g(gLock);
  return Table().count(id) != 0;
}

std::string CursorResourceName(TCursor id) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = Table().find(id);
  return it == Table().end() ? std::string() : it->second.name;
}

TPoint CursorHotSpot(TCursor id) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = Table().find(id);
  return it == Table().end() ? TPoint{} : it->second.hot;
}

QCursor QtCursor(TCursor id) {
  // Standard ids map to Qt shapes directly and never consult the table.
  switch (id) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crDefault: case crArrow: return QCursor(Qt::ArrowCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass: case crSQLWait: return QCursor(Qt::WaitCursor);
    case crDrag: case crMultiDrag: return QCursor(Qt::DragCopyCursor);
    case crNoDrop: case crNo: return QCursor(Qt::ForbiddenCursor);
    case crHSplit: return QCursor(Qt::SplitHCursor);
    case crVSplit: return QCursor(Qt::SplitVCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    default: break;
  }
  std::lock_guard<std::mutex> g(gLock);
  auto it = Table().find(id);
  // Ids that are neither standard nor registered fall back to the arrow.
  return it == Table().end() ? QCursor(Qt::ArrowCursor) : it->second.cursor;
}

}  // namespace qx
