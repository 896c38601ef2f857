/*
 * Shows Qt's widget-based save dialog and carries the choice back into the caller's request.
 * file_dialog_save copies the request into a FileDialog, narrows it to one folder if asked, and
 * runs a nested event loop; accept() vets the name there, and a refusal just returns, so the
 * dialog stays open. The path is read through typed_path() both when it is vetted and when it is
 * returned, so the two agree. The remaining functions drive a live dialog from tests, through the
 * pointer handed to one process-wide hook.
 */
#include "platform/file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "platform/dialog.h"
#include "platform/loop.h"
#include "platform/qt_internal.h"

namespace {
// Read once to schedule the call and again when the timer fires, so clearing it in between cancels
// the call.
void (*dialog_hook)(FileDialog*) = nullptr;
}  // namespace

// The overwrite, folder and length questions are asked here, through the
// program's own message boxes, so they look like the rest of the program
// and tests can answer them.
struct FileDialog : QFileDialog {
  size_t max_path = 0;
  Window owner = NO_WINDOW;
  QString confine;  // canonical folder the dialog may not leave; empty: any

  // Compares the parent folder, with links and .. resolved, to confine: with confine /a/b,
  // /a/b/c.htm is inside and /a/b/../c.htm is not. A parent that does not exist has an empty
  // canonical path and counts as outside. A link is refused wherever it points, since writing
  // through it could land elsewhere.
  bool outside(const QString& path) const {
    if (confine.isEmpty()) return false;
    QFileInfo info(path);
    return info.isSymLink() || QFileInfo(info.absolutePath()).canonicalFilePath() != confine;
  }

  FileDialog(QWidget* parent, const QString& caption, const QString& folder)
      : QFileDialog(parent, caption, folder) {}

  // A relative name is resolved against the dialog's current folder. Without confinement, or with
  // an empty name field, Qt's own selection decides; an empty result means nothing is chosen.
  QString typed_path() const {
    // In a confined dialog the name field alone says where the file goes,
    // so what is checked is what is written.
    if (!confine.isEmpty())
      if (QLineEdit* edit = findChild<QLineEdit*>("fileNameEdit"); edit && !edit->text().isEmpty())
        return QDir(directory()).absoluteFilePath(edit->text());
    QStringList chosen = selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
  }

  // Only the base call at the end closes the dialog; each earlier return leaves it open for
  // another try. The replace question comes last, so it is asked only about a name that passed the
  // other checks.
  void accept() override {
    QString path = typed_path();
    if (path.isEmpty()) return;
    QFileInfo info(path);
    // outside() judges a path by its parent, so a made-up child x makes it test the folder itself:
    // with confine /a/b, typing /a/b tests /a/b/x, which is inside, while /a/b alone would be
    // judged by /a.
    if (info.isDir() && !outside(info.absoluteFilePath() + "/x")) {
      // A folder typed into the name field is opened, as users expect.
      setDirectory(info.absoluteFilePath());
      // Left in place, a relative folder name would be resolved again inside the folder just
      // opened.
      if (QLineEdit* edit = findChild<QLineEdit*>("fileNameEdit")) edit->clear();
      return;
    }
    std::string shown = from_qt(QDir::toNativeSeparators(path));
    if (outside(path)) {
      message_box(owner, shown + "\nFiles can only be saved in " + from_qt(confine) + ".", from_qt(windowTitle()),
                  MB_OK | MB_ICON_WARNING);
      return;
    }
    if (!QFileInfo(info.absolutePath()).isDir()) {
      message_box(owner, shown + "\nThe folder does not exist.\nCheck the name and try again.",
                  from_qt(windowTitle()), MB_OK | MB_ICON_WARNING);
      return;
    }
    // The length is that of the converted string in bytes, not characters. With max_path 259, a
    // path of 259 bytes passes and one of 260 is refused.
    if (max_path && from_qt(path).size() > max_path) {
      message_box(owner, shown + "\nThe file name is too long.", from_qt(windowTitle()), MB_OK | MB_ICON_WARNING);
      return;
    }
    if (info.exists()) {
      int answer = message_box(owner, shown + " already exists.\nDo you want to replace it?",
                               from_qt(windowTitle()), MB_YESNO | MB_ICON_WARNING);
      if (answer != ID_YES) return;
    }
    QFileDialog::accept();
  }
};

namespace {

// Adds the pattern only if the description does not already show it: "HTML" with "*.htm;*.html"
// becomes "HTML (*.htm *.html)".
QString qt_filter(const FileFilter& f) {
  std::string text = f.description;
  if (text.find("(" + f.pattern + ")") == std::string::npos) text += " (" + f.pattern + ")";
  // The toolkit separates patterns with blanks.
  for (char& c : text)
    if (c == ';') c = ' ';
  return to_qt(text);
}

// Nothing in the dialog leads out of the folder: no places beside it, no
// history, no parent, back, forward or new-folder buttons, no folder list
// above it, no folders in it; going anywhere else comes straight back.
void confine(FileDialog& dialog, const std::string& folder) {
  QString dir = QFileInfo(to_qt(folder)).canonicalFilePath();
  dialog.confine = dir;
  dialog.setDirectory(dir);
  dialog.setSidebarUrls({QUrl::fromLocalFile(dir)});
  dialog.setHistory({});
  // Leaving out QDir::Dirs is what keeps subfolders off the list; Hidden keeps dot files on it.
  dialog.setFilter(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
  // These are object names inside Qt's own dialog widgets; one that is not found is skipped.
  for (const char* name : {"backButton", "forwardButton", "toParentButton", "newFolderButton", "sidebar"})
    if (QWidget* w = dialog.findChild<QWidget*>(name)) w->hide();
  if (QWidget* look_in = dialog.findChild<QWidget*>("lookInCombo")) look_in->setEnabled(false);
  // Canonical paths are compared, so reaching the same folder through a link does not bounce.
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&dialog](const QString& entered) {
    if (QFileInfo(entered).canonicalFilePath() != dialog.confine) dialog.setDirectory(dialog.confine);
  });
}

}  // namespace

// "HTML\0*.htm\0\0" yields one filter: the second NUL ends the pattern, and the empty description
// after it ends the list.
std::vector<FileFilter> file_filters_from_text(const char* text, size_t length) {
  std::vector<FileFilter> out;
  if (!text) return out;
  size_t i = 0;
  // Takes the text up to the next NUL and steps over it; the end of the buffer serves as a
  // terminator too, so i never passes length.
  auto next = [&](std::string& s) {
    size_t start = i;
    while (i < length && text[i]) ++i;
    s.assign(text + start, i - start);
    if (i < length) ++i;
  };
  while (i < length) {
    FileFilter f;
    next(f.description);
    if (f.description.empty()) break;
    next(f.pattern);
    out.push_back(f);
  }
  return out;
}

// The request is written to only after a choice was made; on cancel, or without a QApplication, it
// keeps its values.
bool file_dialog_save(SaveFileRequest& request) {
  if (!QApplication::instance()) return false;
  FileDialog dialog(widget_of(request.owner), to_qt(request.title), to_qt(request.folder));
  dialog.owner = request.owner;
  dialog.max_path = request.max_path;
  // The lookups by object name need Qt's own widgets, which a native dialog would not have.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);  // asked by accept() above
  dialog.setOption(QFileDialog::ReadOnly, request.read_only);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const FileFilter& f : request.filters) filters << qt_filter(f);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // Turns the 1-based number into an index; anything out of range selects the first filter, so 3
    // with two filters gives 0.
    int index = request.filter - 1;
    if (index < 0 || index >= filters.size()) index = 0;
    dialog.selectNameFilter(filters[index]);
  }
  if (!request.name.empty()) {
    QString name = to_qt(request.name);
    if (name.contains('/')) dialog.selectFile(name);
    else if (QLineEdit* edit = dialog.findChild<QLineEdit*>("fileNameEdit")) edit->setText(name);
    else dialog.selectFile(name);
  }
  // Comes after the folder and name are set, so the confined folder overrides wherever they led.
  if (!request.confine_to.empty()) confine(dialog, request.confine_to);
  if (dialog_hook) {
    QPointer<FileDialog> guard(&dialog);
    // A zero timer fires only once exec() runs its event loop, by which time the dialog is shown.
    QTimer::singleShot(0, &dialog, [guard] {
      if (guard && dialog_hook) dialog_hook(guard.data());
    });
  }
  platform_modal_enter(request.owner);
  int done = dialog.exec();
  platform_modal_leave();
  if (done != QDialog::Accepted) return false;
  QString path = dialog.typed_path();
  if (path.isEmpty()) return false;
  request.name = from_qt(path);
  // A filter that is not found gives -1 + 1 = 0, which is raised to 1 to keep the number 1-based.
  int chosen = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
  request.filter = chosen < 1 ? 1 : chosen;
  // The folder keeps its slash: /home/u/a.htm leaves /home/u/.
  size_t slash = request.name.rfind('/');
  if (slash != std::string::npos) request.folder = request.name.substr(0, slash + 1);
  return true;
}

void platform_set_file_dialog_hook(void (*hook)(FileDialog*)) { dialog_hook = hook; }

bool file_dialog_read_only(FileDialog* d) { return d && d->testOption(QFileDialog::ReadOnly); }

std::string file_dialog_title(FileDialog* d) { return d ? from_qt(d->windowTitle()) : std::string(); }

std::string file_dialog_folder(FileDialog* d) {
  if (!d) return std::string();
  std::string s = from_qt(d->directory().absolutePath());
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::vector<std::string> file_dialog_filters(FileDialog* d) {
  std::vector<std::string> out;
  if (d)
    for (const QString& f : d->nameFilters()) out.push_back(from_qt(f));
  return out;
}

// Here 0 means a null dialog or no matching filter.
int file_dialog_filter(FileDialog* d) { return d ? int(d->nameFilters().indexOf(d->selectedNameFilter())) + 1 : 0; }

std::string file_dialog_name(FileDialog* d) {
  if (!d) return std::string();
  if (QLineEdit* edit = d->findChild<QLineEdit*>("fileNameEdit")) return from_qt(edit->text());
  return from_qt(QFileInfo(d->typed_path()).fileName());
}

void file_dialog_set_name(FileDialog* d, const std::string& name) {
  if (!d) return;
  if (QLineEdit* edit = d->findChild<QLineEdit*>("fileNameEdit")) edit->setText(to_qt(name));
  else d->selectFile(to_qt(name));
}

void file_dialog_select_filter(FileDialog* d, int filter) {
  if (!d) return;
  QStringList filters = d->nameFilters();
  if (filter >= 1 && filter <= filters.size()) d->selectNameFilter(filters[filter - 1]);
}

// Goes through the overridden accept(), so the same refusals and questions appear as for a user.
void file_dialog_press_save(FileDialog* d) {
  if (d) d->accept();
}

void file_dialog_press_cancel(FileDialog* d) {
  if (d) d->reject();
}

bool file_dialog_open(FileDialog* d) { return d && d->isVisible(); }

// Qt's setDirectory does not emit directoryEntered, so it is emitted by hand; the handler that
// confine() connects depends on it.
void file_dialog_enter_folder(FileDialog* d, const std::string& folder) {
  if (!d) return;
  d->setDirectory(to_qt(folder));
  emit d->directoryEntered(to_qt(folder));
}

std::vector<std::string> file_dialog_places(FileDialog* d) {
  std::vector<std::string> out;
  if (d)
    for (const QUrl& u : d->sidebarUrls()) out.push_back(from_qt(u.toString()));
  return out;
}
