/*
 * Opens one print job at a time of asking, draws it through a DrawContext and closes it.
 * print_begin sets up the printer by dialog or for a PDF file, then starts the painter; the caller
 * draws on print_context and must finish with print_end, which frees the job and makes the context
 * invalid.
 */
#include "platform/print.h"

#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>

#include <memory>

#include "platform/loop.h"
#include "platform/qt_internal.h"

struct PrintJob {
  // Declared before the painter so that it is destroyed after it; the painter must not outlive the
  // device it paints on.
  std::unique_ptr<QPrinter> printer;
  QPainter painter;
  DrawContext dc;
};

namespace {
std::string pdf_path;
int pdf_dpi = 300;
int dialogs = 0;
}  // namespace

void platform_set_print_to_pdf(const std::string& path, int dpi) {
  pdf_path = path;
  pdf_dpi = dpi > 0 ? dpi : 300;
}

int platform_print_dialog_count() { return dialogs; }

PrintJob* print_begin(Window owner, const std::string& document_name) {
  auto job = std::make_unique<PrintJob>();
  // Counted before the outcome is known, so a cancelled dialog counts too.
  ++dialogs;
  if (!pdf_path.empty()) {
    job->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    job->printer->setOutputFormat(QPrinter::PdfFormat);
    job->printer->setOutputFileName(to_qt(pdf_path));
    job->printer->setResolution(pdf_dpi);
  } else {
    job->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(job->printer.get(), widget_of(owner));
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setMinMax(1, 65535);
    dialog.setFromTo(1, 1);
    platform_modal_enter(owner);
    int result = dialog.exec();
    platform_modal_leave();
    if (result != QDialog::Accepted) return nullptr;
  }
  job->printer->setDocName(to_qt(document_name));
  // Puts the origin at the paper's corner instead of inside the margins, and makes the width and
  // height cover the whole sheet.
  job->printer->setFullPage(true);
  if (!job->painter.begin(job->printer.get())) return nullptr;
  // The context points into the job itself, which therefore stays at one heap address until
  // print_end.
  job->dc.painter = &job->painter;
  job->dc.device = job->printer.get();
  return job.release();
}

DrawContext* print_context(PrintJob* job) { return job ? &job->dc : nullptr; }

int print_dpi_x(const PrintJob* job) { return job ? job->printer->logicalDpiX() : 0; }
int print_dpi_y(const PrintJob* job) { return job ? job->printer->logicalDpiY() : 0; }
int print_page_width(const PrintJob* job) { return job ? job->printer->width() : 0; }
int print_page_height(const PrintJob* job) { return job ? job->printer->height() : 0; }

void print_end(PrintJob* job) {
  if (!job) return;
  if (job->painter.isActive()) job->painter.end();
  delete job;
}
