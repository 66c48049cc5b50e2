/*
 * Looks each suspect file up in a catalogue, reads its mark against the original and lists the
 * answer in a table, from which one row can be saved as an HTML report with a PDF beside it. Files
 * come from the chooser or by drag and drop, and both ways lead to identifikasi(), which adds the
 * rows and then lets one worker run go through them in order. The worker does not touch the table
 * itself but posts changes for it. Row n of hasil and rows_[n] describe the same file, so both
 * must grow together.
 */
#include "GUI/LacakIdentifikasi.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "GUI/Dialogs.h"
#include "GUI/Messages.h"
#include "GUI/WorkerJob.h"
#include "catalogue/LeakReport.h"
#include "watermark/shared/WatermarkPayload.h"

#ifndef SONAVELL_VERSION
// Fallback for a build that sets no version; the value goes into the saved report.
#define SONAVELL_VERSION "dev"
#endif

namespace sonavell::gui {

namespace {

namespace fs = std::filesystem;

fs::path pathOf(const QString& file) { return fs::path(file.toStdString()); }

// A text payload is shown as it reads; any other type is named only by its size, so 200 bytes give
// "gambar 200 byte".
QString recipientText(const TypedPayload& p) {
    if (p.type == PayloadType::Text) return QString::fromStdString(textAsUtf8(p.bytes));
    return LacakIdentifikasi::tr("gambar %1 byte").arg(p.bytes.size());
}

// The detector's figures in the window's words.
QString evidenceText(const RobustDiagnostics& d) {
    // Seconds are rounded to one decimal and the speed to three: 12.34 of 30 seconds at speed 1
    // reads "12.3 s dari 30.0 s" and "1.000".
    QString text = LacakIdentifikasi::tr("%1 s dari %2 s cocok dengan berkas asli, kecepatan %3, %4 potongan")
                       .arg(d.mappedSeconds, 0, 'f', 1)
                       .arg(d.suspectSeconds, 0, 'f', 1)
                       .arg(d.speed, 0, 'f', 3)
                       .arg(d.cuts);
    if (d.pitchCents() != 0.0) text += LacakIdentifikasi::tr(", nada %1 sen").arg(d.pitchCents(), 0, 'f', 0);
    return text;
}

// The report's PDF twin, through Qt's own writer; renamed into place when complete.
bool writePdf(const QString& file, const std::string& html) {
    // QSaveFile writes to a temporary file, so an existing PDF stays as it was unless commit()
    // succeeds.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    {
        // The inner block destroys the writer, which still refers to `out`, before commit() closes
        // the file.
        QPdfWriter writer(&out);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setTitle(QStringLiteral("Leak report"));
        QTextDocument doc;
        doc.setHtml(QString::fromStdString(html));
        doc.print(&writer);
    }
    return out.commit();
}

}  // namespace

LacakIdentifikasi::LacakIdentifikasi(QWidget* parent, std::function<QString()> catalogue)
    : LacakPanel(parent), catalogue_(std::move(catalogue)) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(tr("Pilih berkas temuan, atau seret berkas ke sini. Setiap berkas dicari di "
                               "katalog, lalu watermark-nya dibaca terhadap berkas asli."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    hasil = new QTableWidget(0, 4, this);
    hasil->setHorizontalHeaderLabels({tr("Berkas temuan"), tr("Berkas asli"), tr("Penerima"), tr("Bukti")});
    hasil->horizontalHeader()->setSectionResizeMode(CBukti, QHeaderView::Stretch);
    hasil->setColumnWidth(CBerkas, 150);
    hasil->setColumnWidth(CAsli, 130);
    hasil->setColumnWidth(CPenerima, 170);
    hasil->setWordWrap(false);
    hasil->setSelectionBehavior(QAbstractItemView::SelectRows);
    hasil->setSelectionMode(QAbstractItemView::SingleSelection);
    hasil->setEditTriggers(QAbstractItemView::NoEditTriggers);
    hasil->verticalHeader()->hide();
    // An item view has drop handling of its own; with it off for the table and its viewport, drags
    // over the table reach the panel.
    hasil->setAcceptDrops(false);
    hasil->viewport()->setAcceptDrops(false);
    layout->addWidget(hasil, 1);
    auto* actions = new QHBoxLayout();
    pilihBerkas = new QPushButton(tr("Pilih berkas temuan..."), this);
    simpanLaporan = new QPushButton(tr("Simpan laporan..."), this);
    actions->addWidget(pilihBerkas);
    actions->addWidget(status, 1);
    actions->addWidget(simpanLaporan);
    layout->addLayout(actions);
    connect(pilihBerkas, &QPushButton::clicked, this, &LacakIdentifikasi::pilihBerkasActionPerformed);
    connect(simpanLaporan, &QPushButton::clicked, this, &LacakIdentifikasi::simpanLaporanActionPerformed);
    connect(job(), &WorkerJob::status, this, &LacakIdentifikasi::setStatus);
}

// Both buttons and a drop start a run on the same job, so all of them are locked together.
void LacakIdentifikasi::applyBusy(bool busy) {
    pilihBerkas->setEnabled(!busy);
    simpanLaporan->setEnabled(!busy);
    setAcceptDrops(!busy);
}

void LacakIdentifikasi::dragEnterEvent(QDragEnterEvent* event) {
    // Only a first filter: a web link has a URL too, and dropEvent sorts it out by keeping local
    // files.
    if (event->mimeData()->hasUrls() && !isBusy()) event->acceptProposedAction();
}

void LacakIdentifikasi::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    identifikasi(files);
}

void LacakIdentifikasi::pilihBerkasActionPerformed() {
    const std::vector<MyFileFilter> filters{
        MyFileFilter(std::vector<std::string>{"mp3", "wav"}, tr("Berkas audio (MP3, WAVE)").toStdString())};
    const QStringList files = dialogs().chooseOpenFiles(window(), filters, 0);
    if (!files.isEmpty()) identifikasi(files);
}

// `files` must not be empty, because the first new row is read below; both callers check this.
void LacakIdentifikasi::identifikasi(const QStringList& files) {
    if (isBusy()) return;
    const QString db = catalogue_();
    if (db.isEmpty() || !QFileInfo(db).isFile()) {
        warn(tr("Belum ada katalog: buat dulu di tab Katalog dengan menambahkan folder berkas asli."));
        return;
    }
    // Each file travels with its row number, so the worker needs nothing from the table: two files
    // added to a table of three rows become rows 3 and 4.
    std::vector<std::pair<int, fs::path>> work;
    for (const QString& f : files) {
        const int row = hasil->rowCount();
        hasil->insertRow(row);
        hasil->setItem(row, CBerkas, new QTableWidgetItem(QFileInfo(f).fileName()));
        hasil->item(row, CBerkas)->setToolTip(f);
        // Every cell gets an item now, even an empty one, because item() returns null for a cell
        // without one and the posted changes call setText on it.
        for (int c : {CAsli, CPenerima}) hasil->setItem(row, c, new QTableWidgetItem());
        hasil->setItem(row, CBukti, new QTableWidgetItem(tr("menunggu")));
        rows_.push_back({f, std::nullopt});
        work.emplace_back(row, pathOf(f));
    }
    // A row the user has already picked stays current; otherwise the first new one is chosen, so
    // that a report can be saved without another click.
    if (hasil->currentRow() < 0) hasil->selectRow(work.front().first);
    auto stop = freshCancel();
    auto* j = job();
    run([this, j, stop, work, dbFile = pathOf(db)] {
        // Opened once on the worker and used for all files of this run.
        auto cat = Catalogue::open(dbFile);
        if (!cat) {
            j->report([this, e = cat.failure()] { warn(Messages::failure(e)); });
            return;
        }
        for (const auto& [row, file] : work) {
            // Tested between files only: the file under way is finished, and rows not reached keep
            // "menunggu".
            if (stop->load()) break;
            j->reportStatus(
                tr("Mengidentifikasi %1...").arg(QString::fromStdString(file.filename().string())));
            auto r = identify(*cat, file);
            if (!r) {
                // A failure concerns this file alone: its row shows the message, the loop goes on,
                // and its stored result stays empty, which keeps simpanLaporan from using it.
                j->report([this, row, e = r.failure()] {
                    hasil->item(row, CBukti)->setText(Messages::failure(e));
                    hasil->item(row, CBukti)->setToolTip(QString::fromStdString(e.message));
                });
                continue;
            }
            // The change owns its result, because the loop may be at the next file by the time it
            // runs.
            j->report([this, row, result = std::move(*r)] {
                QString original, who, evidence;
                switch (result.verdict) {
                    case IdentifyVerdict::Identified:
                        // This verdict relies on both the original and the payload being set; only
                        // the evidence may be absent.
                        original = QString::fromStdString(result.original->entry.path.filename().string());
                        who = recipientText(*result.payload);
                        // The bound depends on how many originals were tried and is shown with two
                        // significant digits, so 0.0000123 reads "1.2e-05".
                        evidence = (result.evidence ? evidenceText(*result.evidence) + "; " : QString()) +
                                   tr("peluang keliru paling banyak %1")
                                       .arg(falseAnswerBound(result.originalsTried), 0, 'g', 2);
                        break;
                    case IdentifyVerdict::NotInCatalogue:
                        evidence = tr("tidak ada di katalog");
                        break;
                    case IdentifyVerdict::NoMark:
                        // The name comes from the first candidate, so this verdict relies on the
                        // list not being empty.
                        original =
                            QString::fromStdString(result.candidates.front().entry.path.filename().string());
                        evidence =
                            tr("ada di katalog, watermark tidak ditemukan") +
                            (result.diagnostics ? " (" + evidenceText(*result.diagnostics) + ")" : QString());
                        break;
                }
                hasil->item(row, CAsli)->setText(original);
                if (result.original)
                    hasil->item(row, CAsli)
                        ->setToolTip(QString::fromStdString(result.original->entry.path.string()));
                hasil->item(row, CPenerima)->setText(who);
                // Adds at which speed the lookup matched, unless it is exactly 1: a speed of 1.05
                // reads "1.050x". Without candidates nothing was found, so there is no speed to
                // tell.
                if (result.lookupSpeed != 1.0 && !result.candidates.empty())
                    evidence = tr("ditemukan pada kecepatan %1x (atau nada digeser %2 sen); ")
                                   .arg(result.lookupSpeed, 0, 'f', 3)
                                   .arg(result.lookupCents, 0, 'f', 0) +
                               evidence;
                hasil->item(row, CBukti)->setText(evidence);
                // Word wrap is off, so the cell may cut a long text; the tooltip shows it whole.
                hasil->item(row, CBukti)->setToolTip(evidence);
                // Makes the row ready for a report. It is written in the posted change, on the
                // thread that also reads rows_, so no lock is needed.
                rows_[static_cast<std::size_t>(row)].result = result;
            });
        }
        j->report([this] { setStatus(tr("Selesai.")); });
    });
}

void LacakIdentifikasi::simpanLaporanActionPerformed() {
    const int row = hasil->currentRow();
    // The row is tested first because -1, no current row, cannot be an index. A row that is still
    // waiting or has failed has no result and is turned down as well.
    if (row < 0 || !rows_[static_cast<std::size_t>(row)].result) {
        warn(tr("Pilih dulu berkas temuan yang sudah diidentifikasi."));
        return;
    }
    const std::vector<MyFileFilter> filters{MyFileFilter("html", tr("Laporan HTML").toStdString())};
    const FileChoice c = dialogs().chooseSaveFile(window(), filters, 0);
    if (!c.approved || c.selectedFile.isEmpty()) return;
    QString target = c.selectedFile;
    // Any other ending is kept and extended: "temuan.v2" becomes "temuan.v2.html", while
    // "temuan.HTM" stays as it is.
    if (QFileInfo(target).suffix().compare("html", Qt::CaseInsensitive) != 0 &&
        QFileInfo(target).suffix().compare("htm", Qt::CaseInsensitive) != 0)
        target += ".html";
    const Row& r = rows_[static_cast<std::size_t>(row)];
    const QFileInfo chosen(target);
    // Only the last suffix is replaced, so "temuan.v2.html" gets "temuan.v2.pdf" in the same
    // folder.
    const QString pdf = chosen.absoluteDir().filePath(chosen.completeBaseName() + ".pdf");
    // The PDF twin replaces only a PDF of the report the chooser agreed to replace, never a file of the
    // user's own that happens to share the name.
    const bool pdfFree = !QFileInfo::exists(pdf) || chosen.exists();
    // pdfFree is settled before the worker starts: once the HTML is written the target exists, and
    // the test would let any PDF be replaced.
    auto* j = job();
    freshCancel();
    run([this, j, target, pdf, pdfFree,
         input = LeakReportInput{pathOf(r.file), *r.result, SONAVELL_VERSION}] {
        std::string html;
        // Writes the HTML file and also hands back its text, from which the PDF is made. If this
        // fails, no PDF is tried.
        if (Status s = writeLeakReport(pathOf(target), input, &html); !s) {
            j->report([this, e = s.failure()] { warn(Messages::failure(e)); });
            return;
        }
        // The PDF is made in the posted change, after the HTML has been saved, so a failed PDF
        // only alters the status text and the HTML report remains.
        j->report([this, target, pdf, pdfFree, html = std::move(html)] {
            const QFileInfo info(target);
            if (!pdfFree)
                setStatus(tr("Laporan disimpan: %1 (%2 sudah ada, tidak ditimpa)")
                              .arg(info.fileName(), QFileInfo(pdf).fileName()));
            else if (writePdf(pdf, html))
                setStatus(tr("Laporan disimpan: %1 dan %2").arg(info.fileName(), QFileInfo(pdf).fileName()));
            else
                setStatus(tr("Laporan disimpan: %1 (PDF tidak dapat ditulis)").arg(info.fileName()));
        });
    });
}

}  // namespace sonavell::gui
