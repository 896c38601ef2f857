/*
 * Runs a modal Qt file dialog from a ChooseFileRequest and writes the chosen path, filter and
 * folder back into it. An installed answer function replaces the dialog completely; a cancelled
 * dialog leaves the request unchanged.
 */
#include "platform/choose_file.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

#include "platform/qt_internal.h"

namespace {
bool (*choose_answer)(ChooseFileRequest&) = nullptr;

QString latin1(const std::string& s) { return to_qt(s); }
std::string to_latin1(const QString& s) { return from_qt(s); }
}  // namespace

void platform_set_choose_file_answer(bool (*answer)(ChooseFileRequest&)) { choose_answer = answer; }

bool choose_file(ChooseFileRequest& request) {
  if (choose_answer) return choose_answer(request);
  // Without a running toolkit the call behaves as if the user had cancelled.
  if (!QApplication::instance()) return false;
  QFileDialog dialog(widget_of(request.owner), latin1(request.title), latin1(request.folder));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  QStringList filters;
  for (const std::string& f : request.filters) filters << latin1(f);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // The request counts filters from 1, Qt from 0; a number outside the list leaves Qt's own
    // choice.
    int index = request.filter - 1;
    if (index >= 0 && index < filters.size()) dialog.selectNameFilter(filters[index]);
  }
  if (request.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  }
  if (!request.name.empty()) dialog.selectFile(latin1(request.name));
  if (dialog.exec() != QDialog::Accepted) return false;
  QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  request.name = to_latin1(chosen.first());
  request.filter = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
  // indexOf gives -1 when there were no filters, which becomes 0 above and is raised to 1 here.
  if (request.filter < 1) request.filter = 1;
  size_t slash = request.name.rfind('/');
  // The slash is kept: "/tmp/a.txt" gives the folder "/tmp/".
  if (slash != std::string::npos) request.folder = request.name.substr(0, slash + 1);
  return true;
}
