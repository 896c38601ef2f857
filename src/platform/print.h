#pragma once
// Printing through the system's printing (CUPS): the print dialog, then one
// document drawn on a printer context. Tests print to a PDF file instead.
#include <string>

#include "platform/window.h"

struct DrawContext;
struct PrintJob;

// Shows the print dialog owned by `owner` (one page, 1 to 65535, no
// selection, no print-to-file box; copies are the printer's business) and
// starts a document named `document_name` on the chosen printer. Null when
// the dialog was cancelled or no printer could start.
PrintJob* print_begin(Window owner, const std::string& document_name);
// The context of the job's page; device pixels, origin at the page's top-left.
DrawContext* print_context(PrintJob* job);
// Resolution in dots per inch and page size in device pixels.
int print_dpi_x(const PrintJob* job);
int print_dpi_y(const PrintJob* job);
int print_page_width(const PrintJob* job);
int print_page_height(const PrintJob* job);
// Ends the document (it goes to the printer) and frees the job.
void print_end(PrintJob* job);

// Tests: no dialog is shown; documents go to this PDF file at this
// resolution (empty path: the dialog again).
void platform_set_print_to_pdf(const std::string& path, int dpi);
// How many print dialogs were shown or stood in for.
int platform_print_dialog_count();
