#include "GUI/EncodeGUI.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "GUI/AppExit.h"
#include "GUI/Dialogs.h"
#include "GUI/EncodeBlindPanel.h"
#include "GUI/EncodeEchoPanel.h"
#include "GUI/EncodeRobustPanel.h"
#include "GUI/Messages.h"
#include "GUI/MyFileFilter.h"
#include "GUI/ShownText.h"
#include "GUI/StdConsole.h"
#include "GUI/WindowStyle.h"
#include "GUI/WorkerJob.h"
#include "audio/ManipulasiMP3.h"
#include "watermark/shared/WatermarkPayload.h"

using sonavell::MyFileFilter;
namespace gui = sonavell::gui;

// What the embedding job hands back: the marked audio, held until the save chooser has answered.
struct EncodeMarked {
    QString cover;
    QString watermarkTxt;
    bool watermarkTxtKept = false;   // a watermark.txt this run did not write was left as it is
    sonavell::EmbedRequest request;  // the options embedded with, without the payload
    bool printsFailure = false;
    std::shared_ptr<sonavell::MarkedAudio> audio;
};

namespace {

// What the writing job hands back.
struct SaveReport {
    bool approved = false;
    bool cancelled = false;  // Batal during the save: nothing was written
    QString mp3;             // the file written
    QString why;             // empty when all were written
    QString watermarkTxt;
    bool watermarkTxtKept = false;
    sonavell::EmbedRequest request;   // as EncodeMarked's
    sonavell::WatermarkReport saved;  // when all were written
};

std::filesystem::path toPath(const QString& file) {
    return std::filesystem::path(QFile::encodeName(file).toStdString());
}
QString fromPath(const std::filesystem::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

// The core's failures in the window's words (its English detail stays on the console).
QString fromCore(const sonavell::Error& error) { return gui::Messages::failure(error); }

// The bit rates offered for the marked MP3; 0 is the mode's own choice.
constexpr int kBitrates[] = {0, 128, 160, 192, 256, 320};

QString watermarkTxtPath() {
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(sonavell::kWatermarkTxt));
}

QString keptNote() {
    return EncodeGUI::tr("; %1 yang sudah ada dibiarkan, teks watermark tidak ditulis ke sana")
        .arg(watermarkTxtPath());
}

}  // namespace

Q_DECLARE_METATYPE(SaveReport)
Q_DECLARE_METATYPE(EncodeMarked)

EncodeGUI::EncodeGUI(sonavell::AudioLineFactory lineFactory)
    : WorkWindow("Encode", "encode", std::move(lineFactory)) {
    initComponents();
    connect(job(), &gui::WorkerJob::status, this, &EncodeGUI::showEmbedded);
    connect(job(), &gui::WorkerJob::failed, this, &EncodeGUI::showEmbedFailure);
    connect(job(), &gui::WorkerJob::result, this, &EncodeGUI::embedded);
    connect(job(), &gui::WorkerJob::finished, this, &EncodeGUI::restoreIdle);
    // The second job writes the files chosen after the embedding.
    writer_ = new gui::WorkerJob(this);
    connect(writer_, &gui::WorkerJob::result, this, &EncodeGUI::showSaved);
    connect(writer_, &gui::WorkerJob::finished, this, &EncodeGUI::restoreIdle);
}

EncodeGUI::~EncodeGUI() {
    // An embedding still running has nobody to hand its result to; a save finishes (the close box waits).
    if (cancel_ && job()->isRunning()) cancel_->store(true);
}

void EncodeGUI::initComponents() {
    auto* content = new QWidget(this);
    setCentralWidget(content);
    content->setFixedSize(560, 390);
    // The fixed bounds fit an 11-pixel control font; the platform's larger default would cut "Nilai Alpha".
    content->setFont(gui::pixelFont(QApplication::font().family(), 11));

    jPanel1 = new QFrame(content);
    jLabel1 = new QLabel(tr("Nama File :"), jPanel1);
    NamaFileMP3 = new QLineEdit(jPanel1);
    Browse = new QPushButton(tr("Browse"), jPanel1);
    jPanel2 = new QFrame(content);
    jLabel2 = new QLabel(tr("Watermark"), jPanel2);
    scroll = new QScrollArea(jPanel2);
    watermark = new QPlainTextEdit();
    icon = new QLabel(jPanel2);
    BrowseWM = new QPushButton(tr("Browse"), jPanel2);
    jPanel3 = new QFrame(jPanel2);
    jPanel3->setGeometry(230, 10, 250, 210);
    // The modes' options, in the Mode menu's order: a new mode adds its panel here.
    auto* echo = new gui::EncodeEchoPanel(jPanel3);
    panels_ = {echo, new gui::EncodeRobustPanel(jPanel3), new gui::EncodeBlindPanel(jPanel3)};
    jLabel3 = echo->jLabel3;
    Delay = echo->Delay;
    Encode = new QPushButton(tr("Encode"), jPanel2);
    Kapasitas = new QLabel(jPanel1);
    Close = new QPushButton(tr("Close"), jPanel2);
    Batal = new QPushButton(tr("Batal"), jPanel2);
    jLabelBitrate = new QLabel(tr("Bitrate MP3"), jPanel2);
    Bitrate = new QComboBox(jPanel2);
    buildShared(content, jPanel1, {110, 40, 70, 23}, {200, 40, 70, 23}, {0, 360, 560, 30});

    const std::pair<QObject*, const char*> names[] = {{jPanel1, "jPanel1"},
                                                      {jLabel1, "jLabel1"},
                                                      {NamaFileMP3, "NamaFileMP3"},
                                                      {Browse, "Browse"},
                                                      {jPanel2, "jPanel2"},
                                                      {jLabel2, "jLabel2"},
                                                      {scroll, "scroll"},
                                                      {watermark, "watermark"},
                                                      {icon, "icon"},
                                                      {BrowseWM, "BrowseWM"},
                                                      {jPanel3, "jPanel3"},
                                                      {Encode, "Encode"},
                                                      {Close, "Close"},
                                                      {Kapasitas, "Kapasitas"},
                                                      {Batal, "Batal"},
                                                      {Bitrate, "Bitrate"},
                                                      {jLabelBitrate, "jLabelBitrate"}};
    for (const auto& [object, name] : names) object->setObjectName(name);

    for (QFrame* panel : {jPanel1, jPanel2, jPanel3}) gui::lineBorder(panel);

    jPanel1->setGeometry(0, 2, 560, 70);
    jLabel1->setGeometry(10, 10, 80, 14);
    NamaFileMP3->setReadOnly(true);
    NamaFileMP3->setGeometry(100, 10, 240, 19);
    Browse->setGeometry(350, 10, 100, 23);
    Kapasitas->setGeometry(290, 44, 260, 14);
    Kapasitas->hide();

    jPanel2->setGeometry(0, 72, 560, 290);
    jLabel2->setGeometry(20, 20, 80, 14);

    watermark->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    watermark->setReadOnly(true);
    gui::lineBorder(watermark);
    watermark->setMaximumSize(162, 182);
    watermark->setMinimumSize(100, 18);
    watermark->installEventFilter(this);
    scroll->setWidget(watermark);
    scroll->setWidgetResizable(true);
    scroll->setGeometry(20, 40, 180, 190);

    icon->setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched
    icon->setGeometry(20, 40, 180, 190);
    BrowseWM->setGeometry(110, 250, 100, 23);

    Encode->setGeometry(260, 230, 80, 23);
    Close->setGeometry(360, 230, 80, 23);
    // Beside the fixed controls: Cancel while a task runs, and the marked MP3's bit rate.
    Batal->setGeometry(460, 230, 80, 23);
    Batal->setEnabled(false);
    Batal->setToolTip(tr("Hentikan penyisipan atau penyimpanan; tidak ada berkas yang ditinggalkan"));
    jLabelBitrate->setGeometry(260, 262, 80, 14);
    Bitrate->setGeometry(340, 258, 120, 23);
    for (const int kbps : kBitrates)
        Bitrate->addItem(kbps == 0 ? QString() : tr("%1 kbit/s").arg(kbps), kbps);  // 0: the panel names it
    Bitrate->setToolTip(tr("Bitrate berkas MP3 hasil"));
    jLabelBitrate->setBuddy(Bitrate);

    connect(Browse, &QPushButton::clicked, this, &EncodeGUI::BrowseActionPerformed);
    connect(BrowseWM, &QPushButton::clicked, this, &EncodeGUI::BrowseWMActionPerformed);
    connect(Encode, &QPushButton::clicked, this, &EncodeGUI::EncodeActionPerformed);
    connect(Close, &QPushButton::clicked, this, &EncodeGUI::CloseActionPerformed);
    connect(Batal, &QPushButton::clicked, this, &EncodeGUI::BatalActionPerformed);

    jMenuBar1 = menuBar();
    File = jMenuBar1->addMenu(tr("File"));
    OpenMP3 = File->addAction(tr("Open MP3"));
    OpenWM = File->addAction(tr("Open Watermark"));
    Ecd = File->addAction(tr("Item"));
    jSeparator1 = File->addSeparator();
    Exit = File->addAction(tr("Exit"));
    Help = jMenuBar1->addMenu(tr("Help"));
    About = Help->addAction(tr("About"));
    HowTo = Help->addAction(tr("How To"));
    buildModeMenu(jMenuBar1, Help);
    connect(OpenMP3, &QAction::triggered, this, &EncodeGUI::OpenMP3ActionPerformed);
    connect(OpenWM, &QAction::triggered, this, &EncodeGUI::OpenWMActionPerformed);
    connect(Ecd, &QAction::triggered, this, &EncodeGUI::EcdActionPerformed);
    connect(Exit, &QAction::triggered, this, &EncodeGUI::ExitActionPerformed);
    connect(About, &QAction::triggered, this, &EncodeGUI::AboutActionPerformed);
    connect(HowTo, &QAction::triggered, this, &EncodeGUI::HowToActionPerformed);

    for (gui::EncodePanel* p : panels_) {
        // A hidden panel takes no input.
        p->setVisible(p == echo);
        p->setEnabled(p == echo);
        // A hidden panel's capacity is not the window's.
        connect(p, &gui::EncodePanel::capacityShown, this,
                [this, p](const QString& text, const QString& tip) {
                    if (p != panel_) return;
                    Kapasitas->setText(text);
                    Kapasitas->setToolTip(tip);
                    Kapasitas->setVisible(!text.isEmpty());
                });
    }
    showPanel(echo);

    watermark->hide();
    scroll->hide();

    // Packed to the content and menu bar; not resizable.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
}

// ---- MP3 and watermark selection ----

void EncodeGUI::BrowseActionPerformed() {
    const auto filters = panel_->coverFilters();
    const gui::FileChoice choice = gui::dialogs().chooseOpenFile(this, filters, 0);
    // A cancelled chooser keeps the cover chosen before.
    if (!choice.approved || choice.selectedFile.isEmpty() || !filters[0].accept(toPath(choice.selectedFile)))
        return;
    // A file named .mp3 that holds no MP3 audio is refused here, not later as a cover too small.
    if (sonavell::Status s = panel_->probeCover(toPath(choice.selectedFile)); !s) {
        gui::stdConsole().line(s.error());
        sonavell::Error why = s.failure();  // its errno stays for the wording
        why.kind = sonavell::ErrorKind::Input;
        gui::dialogs().showMessage(this, fromCore(why), "Peringatan");
        return;
    }
    fileMP3 = choice.selectedFile;
    coverSize_ = QFileInfo(fileMP3).size();
    capacity = sonavell::watermarkCapacity(coverSize_);
    NamaFileMP3->setText(choice.displayName);
    setStatus(tr("Berkas MP3 : ") + QDir::toNativeSeparators(fileMP3));
    panel_->showCover(fileMP3);
}

void EncodeGUI::BrowseWMActionPerformed() {
    const std::vector<MyFileFilter> filters{MyFileFilter("txt", "Text Format"),
                                            MyFileFilter("gif", "Icon Format")};
    const gui::FileChoice choice = gui::dialogs().chooseOpenFile(this, filters, 1);
    // A cancelled chooser keeps the watermark chosen before: preview, status and file stay together.
    if (!choice.approved || choice.selectedFile.isEmpty()) return;
    const auto path = toPath(choice.selectedFile);
    if (!filters[0].accept(path) && !filters[1].accept(path)) return;

    // Byte-echo mode's capacity comes from the cover's size: without a cover there is none yet. The other
    // modes' depends on the cover's length and the strength, or is a fixed limit; the size is checked when
    // Encode is pressed.
    const bool bySize = panel_->capsByCoverSize();
    if (bySize && coverSize_ < 0) {
        gui::dialogs().showMessage(this,
                                   tr("Pilih berkas MP3 terlebih dahulu: ukuran watermark yang dapat "
                                      "disisipkan dihitung dari ukuran berkas MP3 (ukuran / 400)"),
                                   "Peringatan");
        return;
    }
    const std::int64_t size = QFileInfo(choice.selectedFile).size();
    if (bySize && !sonavell::fitsCapacity(size, coverSize_)) {
        refuseTooLarge(size, capacity, tr("ukuran berkas MP3 / 400"));
        return;
    }
    watermark->clear();
    loadedText_.clear();
    shownText_.clear();
    watermarkLoadError_.clear();
    filewm = choice.selectedFile;
    setStatus("Berkas Watermark : " + QDir::toNativeSeparators(filewm));
    watermarkUnchecked_ = !bySize;

    auto payload =
        sonavell::loadPayload(path, bySize ? coverSize_ : std::numeric_limits<std::int64_t>::max());
    if (sonavell::watermarkKindOf(path) == sonavell::WatermarkKind::text) {
        tipewm = "txt";
        scroll->show();
        watermark->show();
        icon->hide();
        if (!payload) {
            gui::stdConsole().line(payload.error());
            watermarkLoadError_ = fromCore(payload.failure());
            return;
        }
        loadTextPreview(payload->bytes, payload->cut);
    } else {
        tipewm = "gif";
        watermark->hide();
        scroll->hide();
        icon->show();
        iconFile_ = filewm;
        if (!payload) {
            gui::stdConsole().line(payload.error());
            watermarkLoadError_ = fromCore(payload.failure());
            return;
        }
        loadImagePreview(payload->bytes);
    }
}

void EncodeGUI::loadTextPreview(const std::vector<uint8_t>& bytes, bool cut) {
    loadedText_.assign(bytes.begin(), bytes.end());
    shownAsUtf8_ = gui::isUtf8(loadedText_);
    watermark->setPlainText(gui::shownText(loadedText_));
    // The preview turns carriage returns into line breaks; what it shows now stands for loadedText_.
    shownText_ = watermark->toPlainText();
    if (cut)
        gui::dialogs().showMessage(
            this,
            "Watermark lebih dari 10000 karakter\n"
            "Teks dipotong: hanya 10000 karakter pertama (yang tampil di pratinjau) yang "
            "disisipkan. Teks itu ditulis ke " +
                watermarkTxtPath() + " saat Encode ditekan.",
            "Alert");
}

void EncodeGUI::loadImagePreview(const std::vector<uint8_t>& bytes) {
    QMovie* old = icon->movie();
    icon->clear();
    delete old;

    // From memory, so the preview does not hold the file open or depend on it staying.
    auto* buffer = new QBuffer();
    buffer->setData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    auto* movie = new QMovie(buffer, "gif", icon);
    buffer->setParent(movie);
    if (!movie->isValid()) {
        // Any bytes may be embedded; only the preview stays blank.
        gui::stdConsole().line(filewm.toStdString() + ": not a readable GIF image");
        delete movie;
        return;
    }
    icon->setMovie(movie);
    movie->start();
}

void EncodeGUI::watermarkKeyPressed(QKeyEvent* event) {
    if (watermark->toPlainText().size() < sonavell::kMaxTextCharacters) return;
    if (event->key() == Qt::Key_Backspace) {
        watermark->setReadOnly(false);
        gui::stdConsole().line("true");
    } else {
        watermark->setReadOnly(true);
        gui::stdConsole().line("false");
    }
}

bool EncodeGUI::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watermark && event->type() == QEvent::KeyPress)
        watermarkKeyPressed(static_cast<QKeyEvent*>(event));
    return QMainWindow::eventFilter(watched, event);
}

sonavell::Result<std::vector<int>> EncodeGUI::getBit() {
    auto payload = takePayload();
    if (!payload) return payload.failure();
    return sonavell::payloadBits(*payload);
}

sonavell::Result<std::vector<uint8_t>> EncodeGUI::takePayload() {
    std::vector<uint8_t> payload;
    if (tipewm == "txt") {
        const QString current = watermark->toPlainText();
        // Unedited, the text is the loaded bytes exactly (the preview would turn "\r\n" into "\n"); an edited
        // text keeps the encoding it was shown in.
        std::string text = loadedText_;
        if (current != shownText_)
            text = (shownAsUtf8_ ? current.toUtf8() : current.toLatin1()).toStdString();
        // A copy for the user; the embedding does not depend on it, but it is named only once written. A
        // watermark.txt this run did not write (the user's own, another run's) is replaced only if the user
        // says so.
        const auto txtFile = toPath(watermarkTxtPath());
        sonavell::Status txt = sonavell::writeWatermarkTxt(text, txtFile);
        watermarkTxtKept_ = false;
        if (!txt && txt.failure().code == EEXIST) {
            if (gui::dialogs().askYesNo(
                    this,
                    tr("Folder kerja sudah berisi %1, yang tidak ditulis oleh Sonavell dalam sesi ini.\n"
                       "Timpa dengan teks watermark ini?\n"
                       "(Tidak: berkas itu dibiarkan seperti adanya; penyisipan tetap dilakukan.)")
                        .arg(watermarkTxtPath()),
                    "Peringatan"))
                txt = sonavell::writeWatermarkTxt(text, txtFile, sonavell::ReplaceForeign::yes);
            else
                watermarkTxtKept_ = true;
        }
        watermarkTxtError_ = txt || watermarkTxtKept_ ? QString() : fromCore(txt.failure());
        if (!txt) gui::stdConsole().line(txt.error());
        payload.assign(text.begin(), text.end());
    } else {
        if (filewm.isEmpty())
            return sonavell::fail("no image file is chosen (the last watermark chooser was cancelled)");
        auto bytes = sonavell::readWholeFile(toPath(filewm));
        if (!bytes) return bytes.failure();
        payload = std::move(*bytes);
    }
    panjang = static_cast<int>(payload.size());
    panjangbit = 8 * panjang;
    return payload;
}

// ---- embedding ----

bool EncodeGUI::isEncoding() const { return job()->isRunning() || pendingSave_ || writer_->isRunning(); }

void EncodeGUI::EncodeActionPerformed() {
    if (isEncoding()) return;  // one task at a time: it uses this window's reader/writer and result fields

    QString message;
    if (NamaFileMP3->text().isEmpty()) message += tr("Anda belum memilih berkas MP3");
    // A chosen file that is empty or could not be read is said so below, not as no choice at all.
    const bool chosen = !tipewm.isEmpty() && !filewm.isEmpty();
    if (watermark->toPlainText().isEmpty() && iconFile_.isEmpty() && !chosen)
        message += "\n" + tr("Anda belum memilih watermark yang diinginkan");
    if (!panel_->chosenIndex()) message += "\n" + panel_->missingChoice();
    if (!message.isEmpty()) {
        gui::dialogs().showMessage(this, message, "Peringatan");
        return;
    }
    if (!watermarkLoadError_.isEmpty()) {
        gui::dialogs().showMessage(this, watermarkLoadError_ + "\n" + tr("Pilih berkas watermark lain."),
                                   "Peringatan");
        return;
    }

    Job job;
    // The payload is taken here, on the GUI thread, because it comes from the preview.
    auto payload = takePayload();
    // Timed from here: a question about watermark.txt is the user's time, not the embedding's.
    job.started.start();
    if (!payload) {
        gui::stdConsole().line(payload.error());
        gui::dialogs().showMessage(this, tr("Watermark tidak dapat dibaca: ") + fromCore(payload.failure()),
                                   "Peringatan");
        return;
    }
    if (payload->empty()) {
        gui::dialogs().showMessage(this, tr("Watermark kosong, tidak ada yang dapat disisipkan"),
                                   "Peringatan");
        return;
    }
    job.watermarkTxtKept = tipewm == "txt" && watermarkTxtKept_;
    sonavell::EmbedRequest& request = job.request;
    request.mode = panel_->mode();
    panel_->fill(request);
    job.sizeRule = panel_->sizeRule(request);
    job.printsFailure = panel_->printsFailure();
    if (const auto cap = panel_->knownCapacity(request, static_cast<std::int64_t>(payload->size()))) {
        refuseTooLarge(static_cast<std::int64_t>(payload->size()), *cap, job.sizeRule);
        return;
    }
    if (panel_->capsByCoverSize() && watermarkUnchecked_ &&
        !sonavell::fitsCapacity(QFileInfo(filewm).size(), coverSize_)) {
        // Chosen in another mode, where the size / 400 rule does not apply.
        refuseTooLarge(QFileInfo(filewm).size(), capacity, tr("ukuran berkas MP3 / 400"));
        return;
    }
    if (tipewm == "txt" && watermarkTxtError_.isEmpty() && !watermarkTxtKept_)
        job.watermarkTxt = watermarkTxtPath();
    if (tipewm == "txt" && !watermarkTxtError_.isEmpty())
        gui::dialogs().showMessage(this,
                                   tr("Teks watermark tidak dapat ditulis ke ") + watermarkTxtPath() + ": " +
                                       watermarkTxtError_ + "\n" + tr("Penyisipan tetap dilakukan."),
                                   "Peringatan");
    job.cover = fileMP3;
    request.cover = toPath(fileMP3);
    request.coverName = fileMP3.toStdString();
    request.watermark = toPath(filewm.isEmpty() ? watermarkTxtPath() : filewm);
    request.given = sonavell::GivenPayload{std::move(*payload), tipewm == "txt"};
    request.bitrate = chosenBitrate();

    Encode->setEnabled(false);
    Ecd->setEnabled(false);
    // The mode stays as it is until the task has ended: its reports are worded for it.
    Mode->setEnabled(false);
    Bitrate->setEnabled(false);
    showBusy(true);
    showProgress(tr("Menyisipkan watermark"), 0);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    Batal->setEnabled(true);
    this->job()->start([this, worker = this->job(), job = std::move(job), cancel = cancel_] {
        embed(*worker, job, cancel, this);
    });
}

void EncodeGUI::BatalActionPerformed() {
    if (!cancel_ || !isEncoding()) return;
    cancel_->store(true);
    Batal->setEnabled(false);
    bar->setFormat(tr("Membatalkan..."));
}

// The embedding workers touch no widget and no field of the window: the window is only named in the
// changes they post, which run on the GUI thread while it exists.

std::function<void(double)> EncodeGUI::progressTo(gui::WorkerJob& worker, EncodeGUI* window,
                                                  const QString& phase) {
    return [&worker, window, phase, last = std::make_shared<int>(-1)](double fraction) {
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent == *last) return;
        *last = percent;
        worker.report([window, phase, percent] { window->showProgress(phase, percent); });
    };
}

void EncodeGUI::embed(gui::WorkerJob& worker, const Job& job, const CancelFlag& cancel, EncodeGUI* window) {
    const sonavell::EmbedRequest& request = job.request;
    sonavell::TaskControl control;
    control.cancel = cancel.get();
    control.progress = progressTo(worker, window, tr("Menyisipkan watermark"));
    sonavell::EmbedRefusal refusal;
    auto marked = sonavell::markAudio(request, &gui::stdConsole(), control, &refusal);
    if (!marked) {
        if (marked.kind() == sonavell::ErrorKind::Cancelled) {
            worker.report([window] { window->showCancelled(); });
            return;
        }
        if (refusal.capacity > 0 && !job.sizeRule.isEmpty()) {
            worker.report([window, refusal, rule = job.sizeRule] {
                window->setStatus(tr("Berkas MP3 gagal disisipi watermark"));
                window->refuseTooLarge(refusal.size, refusal.capacity, rule);
            });
            return;
        }
        if (job.printsFailure) sonavell::printFailure(gui::stdConsole(), marked.failure());
        gui::stdConsole().line(marked.error());
        worker.reportFailure(fromCore(marked.failure()));
        return;
    }
    EncodeMarked result;
    result.cover = job.cover;
    result.watermarkTxt = job.watermarkTxt;
    result.watermarkTxtKept = job.watermarkTxtKept;
    result.request = request;
    result.request.given.reset();
    result.printsFailure = job.printsFailure;
    result.audio = std::make_shared<sonavell::MarkedAudio>(std::move(*marked));
    worker.reportStatus(embeddedStatus(job));
    worker.reportResult(QVariant::fromValue(result));
}

QString EncodeGUI::embeddedStatus(const Job& job) {
    QString status = tr("Berkas MP3 berhasil disisipi watermark dalam waktu %1 milidetik")
                         .arg(QString::number(job.started.elapsed()));
    if (!job.watermarkTxt.isEmpty()) status += tr("; teks watermark ditulis ke ") + job.watermarkTxt;
    if (job.watermarkTxtKept) status += keptNote();
    return status;
}

void EncodeGUI::showProgress(const QString& phase, int percent) {
    if (!isEncoding() || (cancel_ && cancel_->load())) return;
    bar->setRange(0, 100);
    bar->setValue(percent);
    bar->setTextVisible(true);
    bar->setFormat((closing_ ? tr("%1; Sonavell ditutup setelah berkas selesai ditulis").arg(phase) : phase) +
                   ": %p%");
}

void EncodeGUI::closingAfterSave() {
    closing_ = true;
    Batal->setEnabled(false);  // the user asked to leave with the files written, not without them
    bar->setFormat(tr("Menyimpan; Sonavell ditutup setelah berkas selesai ditulis") + ": %p%");
    WorkWindow::closingAfterSave();
}

void EncodeGUI::showCancelled() {
    showBusy(false);
    setStatus(tr("Dibatalkan: tidak ada berkas yang disimpan"));
}

void EncodeGUI::embedded(const QVariant& value) {
    const auto marked = value.value<EncodeMarked>();
    panel_->embedded(*marked.audio);
    // Asked once the embedding job has ended, from the event loop: nothing waits for the answer.
    pendingSave_ = std::make_unique<EncodeMarked>(marked);
}

void EncodeGUI::askWhereToSave() {
    if (!pendingSave_ || isLeft()) {
        // Left before the chooser could open: nothing is asked and nothing is written.
        pendingSave_.reset();
        restoreIdle();
        return;
    }
    const std::unique_ptr<EncodeMarked> marked = std::move(pendingSave_);
    const SaveAnswer answer = chooseOutput(marked->cover, *marked->audio);
    if (!answer.approved) {
        // Embedded in memory only: the status must not read as a success.
        showSaved(QVariant::fromValue(SaveReport{}));
        restoreIdle();
        return;
    }
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    Batal->setEnabled(true);
    showProgress(tr("Menyimpan"), 0);
    writer_->start([writer = writer_, window = this, marked = *marked, path = answer.path, cancel = cancel_] {
        const sonavell::MarkedAudio& audio = *marked.audio;
        SaveReport report;
        report.request = marked.request;
        report.watermarkTxt = marked.watermarkTxt;
        report.watermarkTxtKept = marked.watermarkTxtKept;
        report.approved = true;
        report.mp3 = path;
        sonavell::TaskControl control;
        control.cancel = cancel.get();
        control.progress = progressTo(*writer, window, tr("Menyimpan"));
        auto saved = sonavell::saveMarked(audio, toPath(marked.cover), QFile::encodeName(path).toStdString(),
                                          &gui::stdConsole(), control);
        if (saved) {
            // Written by this run: saving again under this name asks nothing.
            sonavell::noteWrittenByThisRun(toPath(path));
            if (!saved->companion.empty()) sonavell::noteWrittenByThisRun(saved->companion);
            report.saved = std::move(*saved);
        } else if (saved.kind() == sonavell::ErrorKind::Cancelled) {
            report.cancelled = true;
        } else {
            // Only "saved" when every file is there; a failed save says why.
            if (marked.printsFailure) sonavell::printFailure(gui::stdConsole(), saved.failure());
            report.why = fromCore(saved.failure());
        }
        // The marked PCM is not kept.
        marked.audio->pcm.clear();
        marked.audio->pcm.shrink_to_fit();
        writer->reportResult(QVariant::fromValue(report));
    });
}

EncodeGUI::SaveAnswer EncodeGUI::chooseOutput(const QString& cover, const sonavell::MarkedAudio& audio) {
    for (;;) {
        const gui::FileChoice choice = gui::dialogs().chooseSaveFile(this, panel_->saveFilters(), 0);
        if (!choice.approved || choice.selectedFile.isEmpty()) return {};
        const auto marked = sonavell::savedFileName(audio, toPath(choice.selectedFile));
        if (sonavell::Status s = sonavell::checkNotOverCover(marked, toPath(cover)); !s) {
            // The original is what the extraction needs: ask again, nothing is written.
            gui::stdConsole().line(s.error());
            gui::dialogs().showMessage(
                this,
                "Berkas hasil tidak boleh menimpa berkas MP3 asal (" + QDir::toNativeSeparators(cover) +
                    ") atau berkas WAVE pendampingnya: ekstraksi membutuhkan berkas asli. "
                    "Pilih nama lain.",
                "Peringatan");
            continue;
        }
        if (!confirmReplacing(toPath(choice.selectedFile), marked)) continue;
        // From here until both files are written: the bar runs, the window cannot be left, and the close box
        // waits for the files.
        saving_ = std::make_unique<gui::SaveInProgress>();
        showBusy(true);
        Close->setEnabled(false);
        Exit->setEnabled(false);
        return {true, fromPath(marked)};
    }
}

bool EncodeGUI::confirmReplacing(const std::filesystem::path& chosen, const std::filesystem::path& marked) {
    // The chooser asked about the name it was given; the MP3 when ".mp3" was appended, and the companion
    // beside it, are asked about here when this run did not write them.
    QStringList replaced;
    if (marked != chosen && sonavell::replacesForeignFile(marked))
        replaced << "  " + QDir::toNativeSeparators(fromPath(marked));
    bool companion = false;
    if (panel_->writesCompanion()) {
        const auto wav = sonavell::companionOf(marked);
        companion = sonavell::replacesForeignFile(wav);
        if (companion) replaced << "  " + QDir::toNativeSeparators(fromPath(wav));
    }
    if (replaced.isEmpty()) return true;
    QString text = tr("Berkas berikut sudah ada dan akan ditimpa:") + "\n" + replaced.join("\n");
    if (companion)
        text += "\n" + tr("(Berkas WAVE pendamping ditulis di samping berkas MP3 dengan nama yang sama; "
                          "ekstraksi membacanya.)");
    return gui::dialogs().askYesNo(this, text + "\n" + tr("Timpa? (Tidak: pilih nama lain.)"), "Peringatan");
}

void EncodeGUI::showEmbedded(const QString& status) {
    showBusy(false);
    setStatus(status);
}

void EncodeGUI::showEmbedFailure(const QString& why) {
    setStatus(tr("Berkas MP3 gagal disisipi watermark"));
    showBusy(false);
    gui::dialogs().showMessage(this, tr("Berkas MP3 tidak dapat disisipi watermark: ") + why, "Peringatan");
}

void EncodeGUI::showSaved(const QVariant& value) {
    const auto report = value.value<SaveReport>();
    showBusy(false);
    Close->setEnabled(true);
    Exit->setEnabled(true);
    if (report.approved && !report.cancelled && report.why.isEmpty()) {
        const sonavell::SaveFormat format = sonavell::saveFormatOf(toPath(report.mp3));
        QString text = (format == sonavell::SaveFormat::Wave   ? tr("Berkas WAVE telah disimpan: ")
                        : format == sonavell::SaveFormat::Flac ? tr("Berkas FLAC telah disimpan: ")
                                                               : tr("Berkas MP3 telah disimpan: ")) +
                       QDir::toNativeSeparators(report.mp3) +
                       panel_->savedDetail(report.request, report.saved);
        if (!report.watermarkTxt.isEmpty()) text += tr("; teks watermark: ") + report.watermarkTxt;
        if (report.watermarkTxtKept) text += keptNote();
        setStatus(text);
    }
    if (!report.approved) setStatus(tr("Penyimpanan dibatalkan: tidak ada berkas yang disimpan"));
    if (report.cancelled) setStatus(tr("Dibatalkan: tidak ada berkas yang disimpan"));
    if (!report.why.isEmpty()) {
        setStatus(tr("Berkas MP3 tidak disimpan: ") + report.why);
        gui::dialogs().showMessage(this, tr("Berkas MP3 tidak dapat disimpan: ") + report.why, "Peringatan");
    }
    // Last: a close box pressed during the save ends the process here.
    saving_.reset();
}

void EncodeGUI::restoreIdle() {
    // A window left during the embedding asks nothing more: the marked audio is dropped unsaved.
    if (isLeft()) pendingSave_.reset();
    if (pendingSave_) {
        QMetaObject::invokeMethod(this, &EncodeGUI::askWhereToSave, Qt::QueuedConnection);
        return;
    }
    if (isEncoding()) return;
    showBusy(false);
    Encode->setEnabled(true);
    Ecd->setEnabled(true);
    Mode->setEnabled(true);
    Bitrate->setEnabled(true);
    Batal->setEnabled(false);
    refocusAfterTask(Encode, Batal);
    taskEnded();
}

void EncodeGUI::refuseTooLarge(std::int64_t size, std::int64_t cap, const QString& rule) {
    gui::dialogs().showMessage(this,
                               tr("Berkas watermark lebih besar dari yang dapat disisipkan") + "\n" +
                                   tr("Ukuran watermark: %1 byte; kapasitas: %2 byte (%3)")
                                       .arg(QString::number(size), QString::number(cap), rule),
                               "Peringatan");
}

// ---- the modes ----

bool EncodeGUI::isMeasuring() const {
    return std::any_of(panels_.begin(), panels_.end(),
                       [](const gui::EncodePanel* p) { return p->isMeasuring(); });
}

sonavell::LameBitrate EncodeGUI::chosenBitrate() const {
    const int kbps = Bitrate->currentData().toInt();
    return kbps > 0 ? sonavell::LameBitrate{kbps, -1} : sonavell::LameBitrate{};
}

void EncodeGUI::applyMode() {
    for (gui::EncodePanel* p : panels_) {
        if (p->mode() != mode() || p == panel_) continue;
        // A choice with the focus hands it to the choice in its place, as one set of buttons did.
        const QWidget* focus = focusWidget();
        const auto& old = panel_->choices;
        const auto focused =
            std::find_if(old.begin(), old.end(), [focus](const QWidget* c) { return c == focus; });
        p->takeChoiceOf(*panel_);
        p->setEnabled(true);
        p->show();
        if (focused != old.end())
            p->choices[std::min<std::size_t>(focused - old.begin(), p->choices.size() - 1)]->setFocus();
        panel_->hide();
        panel_->setEnabled(false);
        showPanel(p);
        return;
    }
}

void EncodeGUI::showPanel(gui::EncodePanel* shown) {
    panel_ = shown;
    jLabel4 = shown->title;
    alpha1 = shown->choices.at(0);
    alpha2 = shown->choices.at(1);
    alpha3 = shown->choices.size() > 2 ? shown->choices[2] : nullptr;
    bt = shown->group;
    Bitrate->setItemText(0, shown->defaultBitrate());
    shown->showCover(fileMP3);
}
