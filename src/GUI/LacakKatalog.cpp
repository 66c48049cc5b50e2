/*
 * Runs the tab that holds the catalogue of originals. The read-only path field is the one record
 * of which catalogue is in use: every job takes its path from there, opens the catalogue afresh on
 * the worker thread and keeps no handle afterwards. Results and errors go back through the job's
 * report(), and only those closures touch widgets. Choosing a file, adding a folder and removing
 * rows each end by filling the table again from the catalogue when they succeed. The full path in
 * the table's first column doubles as the key by which a removal finds its original.
 */
#include "GUI/LacakKatalog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <cmath>
#include <filesystem>
#include <vector>

#include "GUI/Dialogs.h"
#include "GUI/Messages.h"
#include "GUI/WorkerJob.h"
#include "catalogue/Catalogue.h"
#include "catalogue/WorkPool.h"

namespace sonavell::gui {

namespace {

namespace fs = std::filesystem;

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 rather than 0:60. Minutes are not
// carried into hours: 3725 seconds reads 62:05.
QString durationText(double seconds) {
    const long s = std::lround(seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

fs::path pathOf(const QString& file) { return fs::path(file.toStdString()); }

// The program's settings: ~/.config/Sonavell/Sonavell.conf.
QSettings settings() { return QSettings(QStringLiteral("Sonavell"), QStringLiteral("Sonavell")); }

}  // namespace

LacakKatalog::LacakKatalog(QWidget* parent) : LacakPanel(parent) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Berkas katalog:"), this), 0, 0);
    berkas = new QLineEdit(this);
    berkas->setReadOnly(true);
    berkas->setPlaceholderText(tr("belum dipilih: dibuat di folder asli pertama yang ditambahkan"));
    grid->addWidget(berkas, 0, 1);
    pilihKatalog = new QPushButton(tr("Pilih katalog..."), this);
    grid->addWidget(pilihKatalog, 0, 2);

    daftar = new QTableWidget(0, 3, this);
    daftar->setHorizontalHeaderLabels({tr("Berkas asli"), tr("Durasi"), tr("Format")});
    daftar->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    daftar->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    daftar->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    daftar->setWordWrap(false);
    daftar->setSelectionBehavior(QAbstractItemView::SelectRows);
    daftar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    daftar->verticalHeader()->hide();
    grid->addWidget(daftar, 1, 0, 1, 3);

    auto* buttons = new QHBoxLayout();
    tambahFolder = new QPushButton(tr("Tambah folder asli..."), this);
    hapus = new QPushButton(tr("Hapus dari katalog"), this);
    buttons->addWidget(tambahFolder);
    buttons->addWidget(hapus);
    buttons->addStretch();
    grid->addLayout(buttons, 2, 0, 1, 3);
    grid->addWidget(status, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    connect(pilihKatalog, &QPushButton::clicked, this, &LacakKatalog::pilihKatalogActionPerformed);
    connect(tambahFolder, &QPushButton::clicked, this, &LacakKatalog::tambahFolderActionPerformed);
    connect(hapus, &QPushButton::clicked, this, &LacakKatalog::hapusActionPerformed);
    connect(job(), &WorkerJob::status, this, &LacakKatalog::setStatus);

    // Comes last because muatUlang() may start a job, and run() then calls applyBusy(), which
    // needs the three buttons to exist. The text is set directly, as the settings already hold
    // this value.
    const QString kept = settings().value(kSettingsKey).toString();
    if (!kept.isEmpty()) {
        berkas->setText(kept);
        muatUlang();
    }
}

QString LacakKatalog::catalogueFile() const { return berkas->text(); }

// Shows the path and stores it for the next run, but does not read the catalogue; callers that
// want the list renewed call muatUlang() or start their own job.
void LacakKatalog::setCatalogueFile(const QString& file) {
    berkas->setText(file);
    berkas->setToolTip(file);
    settings().setValue(kSettingsKey, file);
}

// The table stays enabled during a job, so the list can still be scrolled and selected.
void LacakKatalog::applyBusy(bool busy) {
    pilihKatalog->setEnabled(!busy);
    tambahFolder->setEnabled(!busy);
    hapus->setEnabled(!busy);
}

// Replaces the whole table. Column 0 must keep the full path as the catalogue gives it, since
// hapusActionPerformed() reads it back to name what to remove.
void LacakKatalog::showList(const std::vector<CatalogueEntry>& list) {
    daftar->setRowCount(static_cast<int>(list.size()));
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const CatalogueEntry& e = list[static_cast<std::size_t>(i)];
        daftar->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(e.path.string())));
        daftar->setItem(i, 1, new QTableWidgetItem(durationText(e.seconds)));
        daftar->setItem(i, 2, new QTableWidgetItem(QString::fromStdString(e.format)));
    }
}

void LacakKatalog::pilihKatalogActionPerformed() {
    const std::vector<MyFileFilter> filters{MyFileFilter("db", tr("Katalog Sonavell").toStdString())};
    // A save dialog, because the catalogue may be one that does not exist yet.
    const FileChoice c = dialogs().chooseSaveFile(window(), filters, 0);
    if (!c.approved || c.selectedFile.isEmpty()) return;
    QString file = c.selectedFile;
    // Only a name without any suffix gets one: "lagu" becomes "lagu.db", while "lagu.kat" stays as
    // typed.
    if (QFileInfo(file).suffix().isEmpty()) file += ".db";
    setCatalogueFile(file);
    // Emptied before the reload, so that rows of the previous catalogue do not remain under the
    // new name if opening this one fails.
    daftar->setRowCount(0);
    muatUlang();
}

void LacakKatalog::muatUlang() {
    const QString file = catalogueFile();
    if (file.isEmpty()) return;
    // A file not made yet is a normal state, not an error: no job starts, and the status line
    // points to adding a folder.
    if (!QFileInfo(file).isFile()) {
        daftar->setRowCount(0);
        setStatus(tr("Katalog %1 belum ada: tambahkan folder asli untuk membuatnya.")
                      .arg(QFileInfo(file).fileName()));
        return;
    }
    auto* j = job();
    // The path is captured by value, so the worker never reads the line edit.
    run([this, j, db = pathOf(file)] {
        auto cat = Catalogue::open(db);
        if (!cat) {
            j->report([this, e = cat.failure()] { warn(Messages::failure(e)); });
            return;
        }
        auto all = cat->list();
        if (!all) {
            j->report([this, e = all.failure()] { warn(Messages::failure(e)); });
            return;
        }
        j->report([this, list = std::move(*all)] {
            showList(list);
            setStatus(tr("%1 berkas asli di katalog.").arg(list.size()));
        });
    });
}

void LacakKatalog::tambahFolderActionPerformed() {
    const QString folder = dialogs().chooseFolder(window(), tr("Folder berkas MP3 asli"));
    if (folder.isEmpty()) return;
    // With no catalogue chosen, one is placed inside the first folder added and remembered from
    // then on. This must precede the job, whose capture reads catalogueFile().
    if (catalogueFile().isEmpty())
        setCatalogueFile(QString::fromStdString((pathOf(folder) / kCatalogueFileName).string()));
    setStatus(tr("Menambahkan %1...").arg(folder));
    auto* j = job();
    run([this, j, db = pathOf(catalogueFile()), dir = pathOf(folder)] {
        auto cat = Catalogue::open(db);
        if (!cat) {
            j->report([this, e = cat.failure()] { warn(Messages::failure(e)); });
            return;
        }
        std::size_t done = 0, failed = 0;
        std::optional<Error> first;
        const std::vector<fs::path> inputs{dir};
        // The callback counts into locals of this job, which outlive it because add() is given
        // them by reference only for the length of the call. `done` counts failures too: 12 files
        // with 2 errors give "2 dari 12". Only the first error is kept for the message.
        cat->add(inputs, defaultJobs(), [&](const AddResult& r) {
            ++done;
            if (r.error) {
                ++failed;
                if (!first) first = r.error;
            }
            j->reportStatus(
                tr("%1 berkas dibaca: %2").arg(done).arg(QString::fromStdString(r.path.filename().string())));
        });
        auto all = cat->list();
        // Copied rather than moved, because the next report still takes its count from `all`.
        if (all) j->report([this, list = *all] { showList(list); });
        j->report([this, done, failed, first, count = all ? all->size() : 0] {
            if (first)
                warn(tr("%1 dari %2 berkas tidak dapat ditambahkan; yang pertama: %3")
                         .arg(failed)
                         .arg(done)
                         .arg(Messages::failure(*first)));
            else
                setStatus(tr("%1 berkas dibaca; %2 berkas asli di katalog.").arg(done).arg(count));
        });
    });
}

void LacakKatalog::hapusActionPerformed() {
    std::vector<fs::path> chosen;
    // The paths are taken out of the table here, before the job starts, so the worker needs no
    // widget and a later change of selection does not matter.
    for (const QModelIndex& i : daftar->selectionModel()->selectedRows())
        chosen.push_back(pathOf(daftar->item(i.row(), 0)->text()));
    if (chosen.empty()) {
        warn(tr("Pilih dulu berkas asli yang akan dihapus dari katalog."));
        return;
    }
    auto* j = job();
    run([this, j, db = pathOf(catalogueFile()), chosen] {
        auto cat = Catalogue::open(db);
        if (!cat) {
            j->report([this, e = cat.failure()] { warn(Messages::failure(e)); });
            return;
        }
        std::size_t removed = 0;
        for (const fs::path& p : chosen) {
            auto r = cat->remove(p);
            if (!r) {
                j->report([this, e = r.failure()] { warn(Messages::failure(e)); });
                return;
            }
            // Adds what the catalogue says it removed for this path, so the total shown need not
            // equal the number of rows selected.
            removed += r->size();
        }
        if (auto all = cat->list()) j->report([this, list = std::move(*all)] { showList(list); });
        j->report([this, removed] { setStatus(tr("%1 berkas asli dihapus dari katalog.").arg(removed)); });
    });
}

}  // namespace sonavell::gui
