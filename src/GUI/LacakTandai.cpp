/*
 * Builds the marking tab and runs a batch from it. The input is either a CSV or the covers,
 * recipients, strength and folder set here; both become one Manifest, which fills the copies table
 * and is then handed to runBatch() on the worker thread. Batch callbacks copy out the few values
 * they need and report closures that update the row's bar and text. The table must be filled
 * before the job starts, since those closures find a copy by its number. Cancelling only raises a
 * shared flag, and the controls return when the job ends.
 */
#include "GUI/LacakTandai.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "GUI/Dialogs.h"
#include "GUI/Messages.h"
#include "GUI/WorkerJob.h"
#include "catalogue/Batch.h"
#include "catalogue/BatchPlan.h"
#include "catalogue/WorkPool.h"
#include "watermark/shared/WatermarkPayload.h"

namespace sonavell::gui {

namespace {

namespace fs = std::filesystem;

fs::path pathOf(const QString& file) { return fs::path(file.toStdString()); }
QString textOf(const fs::path& p) { return QString::fromStdString(p.string()); }

// What a row's end looks like in the window, taken on the worker thread.
struct RowEnd {
    // The manifest row's number, which counts from 1; rowAt turns it into a table row.
    std::size_t number = 0;
    RowState state = RowState::Failed;
    std::optional<Error> error;
    // Shown only for a copy in the Marked state.
    double snrDb = 0.0;
};

}  // namespace

LacakTandai::LacakTandai(QWidget* parent) : LacakPanel(parent) {
    auto* grid = new QGridLayout(this);

    auto* covers = new QGroupBox(tr("Sampul (MP3 asli)"), this);
    auto* coversLayout = new QVBoxLayout(covers);
    sampul = new QListWidget(covers);
    sampul->setSelectionMode(QAbstractItemView::ExtendedSelection);
    coversLayout->addWidget(sampul);
    auto* coverButtons = new QHBoxLayout();
    pilihSampul = new QPushButton(tr("Pilih sampul..."), covers);
    hapusSampul = new QPushButton(tr("Hapus"), covers);
    coverButtons->addWidget(pilihSampul);
    coverButtons->addWidget(hapusSampul);
    coversLayout->addLayout(coverButtons);
    grid->addWidget(covers, 0, 0);

    auto* people = new QGroupBox(tr("Penerima"), this);
    auto* peopleLayout = new QVBoxLayout(people);
    penerima = new QTableWidget(0, 1, people);
    penerima->setHorizontalHeaderLabels({tr("Teks watermark penerima")});
    penerima->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    penerima->verticalHeader()->hide();
    peopleLayout->addWidget(penerima);
    auto* peopleButtons = new QHBoxLayout();
    tambahPenerima = new QPushButton(tr("Tambah"), people);
    hapusPenerima = new QPushButton(tr("Hapus"), people);
    muatCsv = new QPushButton(tr("Muat CSV..."), people);
    peopleButtons->addWidget(tambahPenerima);
    peopleButtons->addWidget(hapusPenerima);
    peopleButtons->addStretch();
    peopleButtons->addWidget(muatCsv);
    peopleLayout->addLayout(peopleButtons);
    auto* csvLine = new QHBoxLayout();
    csv = new QLabel(people);
    lepasCsv = new QPushButton(tr("Lepas CSV"), people);
    csvLine->addWidget(csv, 1);
    csvLine->addWidget(lepasCsv);
    peopleLayout->addLayout(csvLine);
    grid->addWidget(people, 0, 1);

    auto* options = new QHBoxLayout();
    options->addWidget(new QLabel(tr("Kekuatan:"), this));
    kekuatan = new QComboBox(this);
    // The strength travels as item data, so TandaiActionPerformed() reads the enum value back and
    // does not depend on the label or its position in the list.
    kekuatan->addItem(tr("lembut"), static_cast<int>(RobustStrength::Gentle));
    kekuatan->addItem(tr("normal"), static_cast<int>(RobustStrength::Normal));
    kekuatan->addItem(tr("padat"), static_cast<int>(RobustStrength::Dense));
    kekuatan->setCurrentIndex(1);
    options->addWidget(kekuatan);
    options->addSpacing(16);
    options->addWidget(new QLabel(tr("Folder hasil:"), this));
    folder = new QLineEdit(this);
    options->addWidget(folder, 1);
    pilihFolder = new QPushButton(tr("Pilih folder..."), this);
    options->addWidget(pilihFolder);
    grid->addLayout(options, 1, 0, 1, 2);

    salinan = new QTableWidget(0, 5, this);
    salinan->setHorizontalHeaderLabels(
        {tr("Sampul"), tr("Penerima"), tr("Berkas hasil"), tr("Kemajuan"), tr("Hasil")});
    salinan->horizontalHeader()->setSectionResizeMode(CHasil, QHeaderView::Stretch);
    salinan->horizontalHeader()->setSectionResizeMode(CKeterangan, QHeaderView::Stretch);
    salinan->setEditTriggers(QAbstractItemView::NoEditTriggers);
    salinan->verticalHeader()->hide();
    grid->addWidget(salinan, 2, 0, 1, 2);
    grid->setRowStretch(0, 2);
    grid->setRowStretch(2, 3);
    salinan->setWordWrap(false);

    auto* actions = new QHBoxLayout();
    actions->addWidget(status, 1);
    Tandai = new QPushButton(tr("Tandai"), this);
    Batal = new QPushButton(tr("Batal"), this);
    // Set by hand because applyBusy() runs only when a job starts or ends, not at construction.
    Batal->setEnabled(false);
    actions->addWidget(Tandai);
    actions->addWidget(Batal);
    grid->addLayout(actions, 3, 0, 1, 2);

    connect(pilihSampul, &QPushButton::clicked, this, &LacakTandai::pilihSampulActionPerformed);
    connect(hapusSampul, &QPushButton::clicked, this, &LacakTandai::hapusSampulActionPerformed);
    connect(tambahPenerima, &QPushButton::clicked, this, &LacakTandai::tambahPenerimaActionPerformed);
    connect(hapusPenerima, &QPushButton::clicked, this, &LacakTandai::hapusPenerimaActionPerformed);
    connect(muatCsv, &QPushButton::clicked, this, &LacakTandai::muatCsvActionPerformed);
    connect(lepasCsv, &QPushButton::clicked, this, &LacakTandai::lepasCsvActionPerformed);
    connect(pilihFolder, &QPushButton::clicked, this, &LacakTandai::pilihFolderActionPerformed);
    connect(Tandai, &QPushButton::clicked, this, &LacakTandai::TandaiActionPerformed);
    connect(Batal, &QPushButton::clicked, this, &LacakTandai::BatalActionPerformed);
    // Must stay after all the widgets are made: it sets the text, visibility and enabled state of
    // most of the inputs.
    setCsvFile({});
}

// Switches between the two sources of input. With a CSV the manual inputs are disabled but keep
// their contents, so releasing the CSV brings back the covers, recipients and folder entered
// before. They are enabled only when there is no CSV and no job is running.
void LacakTandai::setCsvFile(const QString& file) {
    csvFile_ = file;
    csv->setText(file.isEmpty()
                     ? tr("Tanpa CSV: setiap sampul untuk setiap penerima di tabel.")
                     : tr("CSV: %1 (sampul, hasil dan kekuatan dari CSV)").arg(QFileInfo(file).fileName()));
    csv->setToolTip(file);
    lepasCsv->setVisible(!file.isEmpty());
    // A CSV names covers, outputs and strengths itself.
    for (QWidget* w :
         std::initializer_list<QWidget*>{sampul, pilihSampul, hapusSampul, penerima, tambahPenerima,
                                         hapusPenerima, kekuatan, folder, pilihFolder})
        w->setEnabled(file.isEmpty() && !isBusy());
}

void LacakTandai::applyBusy(bool busy) {
    Tandai->setEnabled(!busy);
    Batal->setEnabled(busy);
    muatCsv->setEnabled(!busy);
    lepasCsv->setEnabled(!busy);
    // Sets the manual inputs again for the same CSV. Their state comes from isBusy() and not from
    // `busy`, so the job must already count as running, or as ended, when this is called.
    setCsvFile(csvFile_);
}

void LacakTandai::pilihSampulActionPerformed() {
    const std::vector<MyFileFilter> filters{MyFileFilter("mp3", tr("Berkas MP3").toStdString())};
    // A path already in the list is passed over, so choosing the same cover twice does not plan
    // its copies twice. An empty choice adds nothing.
    for (const QString& f : dialogs().chooseOpenFiles(window(), filters, 0))
        if (sampul->findItems(f, Qt::MatchExactly).isEmpty()) sampul->addItem(f);
}

// Deleting a QListWidgetItem also takes it out of its list, and selectedItems() returns a separate
// list of pointers, so deleting while walking it is sound.
void LacakTandai::hapusSampulActionPerformed() { qDeleteAll(sampul->selectedItems()); }

void LacakTandai::tambahPenerimaActionPerformed() {
    const int row = penerima->rowCount();
    penerima->insertRow(row);
    // The item has to exist before editItem() below, which opens the editor on it so that the name
    // can be typed at once.
    penerima->setItem(row, 0, new QTableWidgetItem());
    penerima->setCurrentCell(row, 0);
    penerima->editItem(penerima->item(row, 0));
}

void LacakTandai::hapusPenerimaActionPerformed() {
    std::vector<int> rows;
    for (const QModelIndex& i : penerima->selectionModel()->selectedIndexes()) rows.push_back(i.row());
    // With nothing selected, the row holding the cursor is removed instead.
    if (rows.empty() && penerima->currentRow() >= 0) rows.push_back(penerima->currentRow());
    // Sorting through reverse iterators gives descending order, so rows go from the bottom up and
    // the remaining indexes stay right. For rows 1 and 3, removing 1 first would move the old row
    // 3 to 2, and the next removal would take the wrong one.
    std::sort(rows.rbegin(), rows.rend());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int r : rows) penerima->removeRow(r);
}

void LacakTandai::muatCsvActionPerformed() {
    const std::vector<MyFileFilter> filters{MyFileFilter("csv", tr("Daftar CSV").toStdString())};
    const FileChoice c = dialogs().chooseOpenFile(window(), filters, 0);
    if (!c.approved || c.selectedFile.isEmpty()) return;
    // Read now, so a CSV without its header is refused when chosen rather than when marking.
    auto m = readManifest(pathOf(c.selectedFile));
    if (!m) {
        warn(Messages::failure(m.failure()));
        return;
    }
    // Reached only for a CSV that could be read; after a failure the source in use before stays.
    // Only the path is kept, and TandaiActionPerformed() reads the file again, so edits made in
    // between count.
    setCsvFile(c.selectedFile);
    setStatus(tr("%1 salinan di CSV.").arg(m->rows.size()));
}

void LacakTandai::lepasCsvActionPerformed() { setCsvFile({}); }

void LacakTandai::pilihFolderActionPerformed() {
    const QString f = dialogs().chooseFolder(window(), tr("Folder hasil"));
    if (!f.isEmpty()) folder->setText(f);
}

// Plans the copies, fills the table with one waiting row for each, then starts the batch. Every
// check that can refuse comes before the table is touched, so a refusal leaves the previous run's
// rows in view.
void LacakTandai::TandaiActionPerformed() {
    // Without this, a second call would rebuild the table and replace the cancel flag while a
    // batch is still reporting into them.
    if (isBusy()) return;
    // Starts as a failure only to have a value; each path that gets past the checks below assigns
    // the real plan.
    Result<Manifest> planned = fail(ErrorKind::Input, "");
    if (!csvFile_.isEmpty()) {
        planned = readManifest(pathOf(csvFile_));
    } else {
        std::vector<fs::path> covers;
        for (int i = 0; i < sampul->count(); ++i) covers.push_back(pathOf(sampul->item(i)->text()));
        std::vector<std::string> people;
        // A cell that has never been given an item yields a null pointer and is left out.
        for (int i = 0; i < penerima->rowCount(); ++i)
            if (auto* item = penerima->item(i, 0)) people.push_back(item->text().toStdString());
        if (covers.empty()) {
            warn(tr("Pilih dulu sampul (berkas MP3 asli)."));
            return;
        }
        // Refuses a table with nothing but blanks or tabs in it, and an empty one too, since
        // none_of is true for an empty range. One filled row is enough to go on, and the blank
        // rows beside it are still passed to planBatch().
        if (std::none_of(people.begin(), people.end(), [](const std::string& p) {
                return p.find_first_not_of(" \t") != std::string::npos;
            })) {
            warn(tr("Isi dulu tabel penerima, atau muat CSV."));
            return;
        }
        if (folder->text().trimmed().isEmpty()) {
            warn(tr("Pilih dulu folder hasil."));
            return;
        }
        planned = planBatch(covers, people, static_cast<RobustStrength>(kekuatan->currentData().toInt()),
                            pathOf(folder->text().trimmed()));
    }
    if (!planned) {
        warn(Messages::failure(planned.failure()));
        return;
    }
    // Shared so that the job's closure can be copied without copying the rows, and so that the
    // manifest lives until the batch is done with it.
    auto manifest = std::make_shared<Manifest>(std::move(*planned));
    salinan->setRowCount(static_cast<int>(manifest->rows.size()));
    for (int i = 0; i < static_cast<int>(manifest->rows.size()); ++i) {
        const ManifestRow& row = manifest->rows[static_cast<std::size_t>(i)];
        // A mark given as text is shown without its five-character prefix, so "text:Budi" reads
        // "Budi". Anything else is taken as a path and shown by file name, so "tanda/budi.png"
        // reads "budi.png".
        const QString who = row.watermark.starts_with("text:")
                                ? QString::fromStdString(row.watermark.substr(5))
                                : textOf(fs::path(row.watermark).filename());
        salinan->setItem(i, CSampul, new QTableWidgetItem(textOf(row.cover.filename())));
        salinan->setItem(i, CPenerima, new QTableWidgetItem(who));
        auto* output = new QTableWidgetItem(textOf(row.output.filename()));
        output->setToolTip(textOf(row.output));
        salinan->setItem(i, CHasil, output);
        auto* bar = new QProgressBar(salinan);
        // A range of 0 to 1 at value 0 draws an empty, still bar while the copy waits.
        bar->setRange(0, 1);
        bar->setValue(0);
        bar->setTextVisible(false);
        salinan->setCellWidget(i, CKemajuan, bar);
        salinan->setItem(i, CKeterangan, new QTableWidgetItem(tr("menunggu")));
    }
    setStatus(tr("Menandai %1 salinan...").arg(manifest->rows.size()));
    // Taken before the job starts, so that Batal acts on this run's flag and not on one left
    // raised by an earlier run.
    auto stop = freshCancel();
    auto* j = job();
    // Row numbers count from 1 and table rows from 0: copy 1 is in table row 0. This holds only
    // while the table keeps the manifest's order, so it must not be sorted.
    const auto rowAt = [this](std::size_t number) { return static_cast<int>(number) - 1; };
    run([this, j, manifest, stop, rowAt] {
        BatchOptions options;
        // Each copy is marked on one thread; half the cores leave the desktop usable.
        options.jobs = std::max(1, defaultJobs() / 2);
        // A raw pointer into the shared flag; the `stop` captured by this closure keeps it alive
        // until runBatch() returns.
        options.cancel = stop.get();
        // Called during the batch, so it changes no widget itself. Only the row index goes into
        // the report, not the reference to the row.
        options.started = [this, j, rowAt](const ManifestRow& row) {
            j->report([this, r = rowAt(row.number)] {
                if (auto* bar = qobject_cast<QProgressBar*>(salinan->cellWidget(r, CKemajuan)))
                    bar->setRange(0, 0);  // busy
                salinan->item(r, CKeterangan)->setText(tr("menandai..."));
            });
        };
        options.finished = [this, j, rowAt](const RowResult& r) {
            // Copies the values out here, so the reported closure does not depend on the RowResult
            // still existing when it runs.
            RowEnd end{r.row->number, r.state, r.error, r.mark.snrDb};
            j->report([this, end, at = rowAt(end.number)] {
                if (auto* bar = qobject_cast<QProgressBar*>(salinan->cellWidget(at, CKemajuan))) {
                    // Leaving the 0 to 0 range ends the moving busy display.
                    bar->setRange(0, 1);
                    bar->setValue(end.state == RowState::Failed ? 0 : 1);
                }
                QString text;
                switch (end.state) {
                    case RowState::Marked:
                        text = tr("selesai (SNR %1 dB)").arg(end.snrDb, 0, 'f', 1);
                        break;
                    case RowState::Skipped:
                        text = tr("sudah lengkap, dilewati");
                        break;
                    case RowState::Failed:
                        // The error is optional, so a failed row without one gets an empty reason
                        // instead of reading a missing value.
                        text = tr("gagal: %1").arg(end.error ? Messages::failure(*end.error) : QString());
                        break;
                    case RowState::NotBegun:
                        text = tr("belum dimulai (dibatalkan)");
                        break;
                }
                auto* item = salinan->item(at, CKeterangan);
                item->setText(text);
                // The cell shows the wording from Messages, while the tooltip carries the error's
                // own message.
                item->setToolTip(end.error ? QString::fromStdString(end.error->message) : QString());
            });
        };
        // Holds the worker thread until the batch has ended, so the totals below are taken from
        // complete results.
        const auto results = runBatch(*manifest, options);
        // Indexed by the numeric value of RowState, and read below as Marked 0, Skipped 1, Failed
        // 2 and NotBegun 3. Adding or reordering states means changing this array and the captures
        // with it.
        std::size_t counts[4] = {};
        for (const RowResult& r : results) ++counts[static_cast<int>(r.state)];
        j->report([this, marked = counts[0], skipped = counts[1], failed = counts[2], notBegun = counts[3],
                   stopped = stop->load()] {
            QString line = tr("%1 ditandai, %2 dilewati, %3 gagal.").arg(marked).arg(skipped).arg(failed);
            // Mentioned only when there are such rows. A cancelled run with 5 marked, 1 skipped,
            // none failed and 4 not begun reads "Dibatalkan. 5 ditandai, 1 dilewati, 0 gagal. 4
            // belum dimulai."
            if (notBegun > 0) line += tr(" %1 belum dimulai.").arg(notBegun);
            setStatus(stopped ? tr("Dibatalkan. ") + line : line);
        });
    });
}

// Only raises the flag and returns without waiting. The panel stays busy until the job finishes,
// and its closing report then replaces this status text.
void LacakTandai::BatalActionPerformed() {
    cancel();
    setStatus(tr("Membatalkan: salinan yang sedang ditandai diselesaikan dulu..."));
}

}  // namespace sonavell::gui
