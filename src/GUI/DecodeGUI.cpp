#include "GUI/DecodeGUI.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "GUI/Dialogs.h"
#include "GUI/Messages.h"
#include "GUI/ShownText.h"
#include "GUI/StdConsole.h"
#include "GUI/Widgets.h"
#include "GUI/WindowStyle.h"
#include "GUI/WorkerJob.h"
#include "audio/ManipulasiMP3.h"
#include "base/AtomicFile.h"
#include "watermark/shared/Verdict.h"
#include "watermark/WatermarkExtract.h"
#include "watermark/shared/WatermarkPayload.h"

namespace {

using sonavell::MyFileFilter;
namespace gui = sonavell::gui;

// What the worker hands back after an extraction that found its watermark.
struct DecodeResult {
    std::shared_ptr<const sonavell::ExtractReport> report;
    std::int64_t startMs = 0;
};

std::filesystem::path toPath(const QString& s) {
    return std::filesystem::path(QFile::encodeName(s).toStdString());
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const std::vector<MyFileFilter>& mp3Filters() {
    static const std::vector<MyFileFilter> f{{"mp3", "MP3 Format"}};
    return f;
}

// The robust and blind modes read the marked file itself, in any format the gateway reads.
const std::vector<MyFileFilter>& markedFilters() {
    static const std::vector<MyFileFilter> f{{sonavell::ManipulasiMP3::anyAudioExtensions(),
                                              "Audio / Video Format (MP3, WAVE, FLAC, M4A, Ogg, ...)"}};
    return f;
}

// Gentle and normal differ only in the echo's amplitude, which a codec lowers: one class when found.
QString strengthLabel(sonavell::RobustFoundStrength s) {
    return s == sonavell::RobustFoundStrength::Dense ? DecodeGUI::tr("Padat") : DecodeGUI::tr("Halus/Normal");
}

const std::vector<MyFileFilter>& watermarkFilters() {
    static const std::vector<MyFileFilter> f{{"txt", "Text Format"}, {"gif", "Icon Format"}};
    return f;
}

}  // namespace

Q_DECLARE_METATYPE(DecodeResult)

QString DecodeGUI::verdictText(const sonavell::Verdict& v) {
    if (v.matches()) return tr("Watermark cocok dengan berkas watermark asal");
    if (v.kindsDiffer)
        return v.found == sonavell::WatermarkKind::text
                   ? tr("Watermark TIDAK cocok: tanda berisi teks, berkas watermark asal berupa gambar")
                   : tr("Watermark TIDAK cocok: tanda berisi gambar, berkas watermark asal berupa teks");
    QString s = tr("Watermark TIDAK cocok: %1 dari %2 bit berbeda").arg(v.differing).arg(v.total);
    if (v.close()) s += tr("; mirip: versi lain dari berkas itu?");
    if (v.chance()) s += tr("; setingkat kebetulan: bukan watermark ini");
    return s;
}

QString DecodeGUI::mappingText(const sonavell::RobustDiagnostics& d) {
    QString s = tr("terpetakan %1 dtk dari %2 dtk, kecepatan %3, %4 potongan")
                    .arg(d.mappedSeconds, 0, 'f', 1)
                    .arg(d.suspectSeconds, 0, 'f', 1)
                    .arg(d.speed, 0, 'f', 3)
                    .arg(d.cuts);
    if (d.runs) {
        s += tr(", dalam penggalan pendek");
        if (std::abs(d.pitchCents()) >= 0.5)
            s += tr(", nada %1 sen").arg(QString::asprintf("%+.0f", d.pitchCents()));
    }
    if (d.places > 1) {
        s += d.readAt
                 ? tr("; %1 tempat mengulang bagian ini, terbaca di tempat ke-%2").arg(d.places).arg(d.readAt)
                 : tr("; %1 tempat mengulang bagian ini, tak satu pun terbaca").arg(d.places);
    }
    return s;
}

QString DecodeGUI::notFoundText(const sonavell::RobustDiagnostics& d) {
    QString mapped = mappingText(d);
    mapped[0] = mapped[0].toUpper();  // it begins the line
    QString s = tr("Tidak ada watermark ditemukan.\n%1; geser penjajaran %2 sampel, penguatan kanal %3, "
                   "kecocokan dengan berkas asal %4%, kekuatan gema %5 (sekitar 1 berarti tanpa gema): ")
                    .arg(mapped)
                    .arg(d.lag)
                    .arg(d.gain, 0, 'f', 2)
                    .arg(100.0 * d.fit, 0, 'f', 0)
                    .arg(d.strength, 0, 'f', 2);
    if (d.finding() != sonavell::RobustFinding::WrongOriginal && d.littleMaps())
        return s + tr("audio dari berkas asal ini menurut kerasnya suara, tetapi tidak sampel demi sampel "
                      "(tempo atau nada diubah?), tanpa tanda yang terbaca.");
    switch (d.finding()) {
        case sonavell::RobustFinding::WrongOriginal:
            return s + tr("berkas bertanda tidak cocok dengan berkas asal ini.");
        case sonavell::RobustFinding::Unmarked:
            return s +
                   tr("audio dari berkas asal ini, tanpa tanda yang terbaca (tidak ada gema tahan kompresi, "
                      "berkas tampaknya tidak bertanda).");
        case sonavell::RobustFinding::Degraded:
            break;
    }
    return s +
           tr("audio dari berkas asal ini, tanpa tanda yang terbaca (ada gema, tetapi terlalu rusak untuk "
              "dibaca).");
}

QString DecodeGUI::notFoundText(const sonavell::BlindDetection& d) {
    return tr("Tidak ada watermark ditemukan.\nSkor pilot terbaik %1 (audio tanpa tanda mencapai sekitar 5): "
              "berkas ini tidak membawa watermark tanpa berkas asli dengan kunci bawaan, atau tanda itu "
              "terlalu rusak untuk dibaca.")
        .arg(d.pilotZ, 0, 'f', 1);
}

DecodeGUI::DecodeGUI(sonavell::AudioLineFactory lineFactory)
    : WorkWindow("Decode", "decode", std::move(lineFactory)) {
    initComponents();
    connect(job(), &gui::WorkerJob::result, this, &DecodeGUI::finishRun);
    connect(job(), &gui::WorkerJob::failed, this, &DecodeGUI::failRun);
}

// The worker owns nothing of the window, so the job (a child) may wait for it whenever it goes; asking it
// to stop only makes that wait short.
DecodeGUI::~DecodeGUI() {
    if (cancel_) cancel_->store(true);
}

void DecodeGUI::initComponents() {
    auto* content = new QWidget(this);
    setCentralWidget(content);
    // The labels' fixed bounds were laid out for an 11-pixel control font; the platform's larger default
    // would cut "Nama File Watermark Asal :" short.
    content->setFont(gui::pixelFont(QApplication::font().family(), 11));

    auto frame = [](QWidget* parent, const char* name) {
        auto* f = new QFrame(parent);
        f->setObjectName(name);
        gui::lineBorder(f);
        return f;
    };
    auto label = [](QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h);
        return l;
    };
    auto button = [this](QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h,
                         void (DecodeGUI::*slot)()) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto nameField = [](QWidget* parent, const char* name, int x, int y, int w, int h) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        e->setReadOnly(true);
        e->setGeometry(x, y, w, h);
        return e;
    };

    jPanel1 = frame(content, "jPanel1");
    jPanel1->setGeometry(0, 0, 500, 220);
    jLabel1 = label(jPanel1, "jLabel1", tr("Nama File :"), 10, 10, 80, 14);
    NamaFileMP3 = nameField(jPanel1, "NamaFileMP3", 80, 10, 260, 20);
    Browse = button(jPanel1, "Browse", tr("Browse"), 350, 10, 100, 23, &DecodeGUI::BrowseActionPerformed);

    jPanel3 = frame(jPanel1, "jPanel3");
    jPanel3->setGeometry(10, 70, 480, 90);
    jLabel6 = label(jPanel3, "jLabel6", tr("Berkas Asal"), 10, 10, 80, 14);
    jLabel4 = label(jPanel3, "jLabel4", tr("Nama File MP3 :"), 10, 30, 130, 14);
    NamaFileMP3Asal = nameField(jPanel3, "NamaFileMP3Asal", 170, 30, 180, 20);
    BrowseMP3 =
        button(jPanel3, "BrowseMP3", tr("Browse"), 360, 30, 90, 23, &DecodeGUI::BrowseMP3ActionPerformed);
    jLabel5 = label(jPanel3, "jLabel5", tr("Nama File Watermark Asal :"), 10, 60, 160, 14);
    NamaFileWM = nameField(jPanel3, "NamaFileWM", 170, 60, 180, 20);
    BrowseWM =
        button(jPanel3, "BrowseWM", tr("Browse"), 360, 60, 90, 23, &DecodeGUI::BrowseWMActionPerformed);

    Decode = button(jPanel1, "Decode", tr("Decode"), 20, 170, 80, 40, &DecodeGUI::DecodeActionPerformed);
    Batal = button(jPanel1, "Batal", tr("Batal"), 110, 170, 80, 40, &DecodeGUI::BatalActionPerformed);
    Batal->setToolTip(tr("Hentikan ekstraksi; tidak ada berkas yang ditulis"));
    Batal->hide();

    jPanel2 = frame(content, "jPanel2");
    jPanel2->setGeometry(0, 220, 500, 180);
    jLabel2 = label(jPanel2, "jLabel2", tr("Watermark Hasil Ekstraksi"), 30, 10, 160, 14);

    scroll = new QScrollArea(jPanel2);
    scroll->setObjectName("scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setGeometry(10, 30, 340, 140);
    WMPreview = new QPlainTextEdit();
    WMPreview->setObjectName("WMPreview");
    WMPreview->setReadOnly(true);
    gui::lineBorder(WMPreview);
    scroll->setWidget(WMPreview);

    pancing = new QLabel(jPanel2);
    pancing->setObjectName("pancing");
    gui::lineBorder(pancing);
    pancing->setGeometry(14, 34, 330, 130);

    // Hidden in the result panel until the first image result puts it in place.
    icon = new QLabel(jPanel2);
    icon->setObjectName("icon");
    icon->setAlignment(Qt::AlignCenter);
    icon->hide();

    // The detectors' figures, beside the result rather than on the two-line status line.
    rincian = new QLabel(jPanel2);
    rincian->setObjectName("rincian");
    rincian->setGeometry(360, 30, 130, 104);
    rincian->setFont(gui::pixelFont("Tahoma", 10));
    rincian->setWordWrap(true);
    rincian->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rincian->hide();

    Close = button(jPanel2, "Close", tr("Close"), 360, 140, 130, 30, &DecodeGUI::CloseActionPerformed);
    buildShared(content, jPanel1, {80, 40, 70, 23}, {170, 40, 70, 23}, {0, 400, 500, 30});

    jMenuBar1 = new QMenuBar(this);
    File = jMenuBar1->addMenu(tr("File"));
    Open = File->addAction(tr("Open MP3"), this, &DecodeGUI::BrowseActionPerformed);
    OpenMP3 = File->addAction(tr("Open MP3 Original"), this, &DecodeGUI::BrowseMP3ActionPerformed);
    OpenWM = File->addAction(tr("Open Watermark"), this, &DecodeGUI::BrowseWMActionPerformed);
    jSeparator1 = File->addSeparator();
    Exit = File->addAction(tr("Exit"), this, &DecodeGUI::ExitActionPerformed);
    Help = jMenuBar1->addMenu(tr("Help"));
    About = Help->addAction(tr("About"), this, &DecodeGUI::AboutActionPerformed);
    HowTo = Help->addAction(tr("How To"), this, &DecodeGUI::HowToActionPerformed);
    buildModeMenu(jMenuBar1, Help);
    setMenuBar(jMenuBar1);
    echoTexts_[0] = jLabel6->text();
    echoTexts_[1] = jLabel4->text();
    echoTexts_[2] = jLabel5->text();

    WMPreview->hide();
    scroll->hide();
    pancing->show();

    content->setFixedSize(500, 430);
    adjustSize();
    setFixedSize(sizeHint());
}

bool DecodeGUI::acceptedBy(const std::vector<MyFileFilter>& filters, const QString& file) {
    const auto path = toPath(file);
    return std::any_of(filters.begin(), filters.end(), [&](const MyFileFilter& f) { return f.accept(path); });
}

void DecodeGUI::chooseFile(const std::vector<MyFileFilter>& filters, QString& field, QLineEdit* nameField,
                           const QString& statusPrefix) {
    const auto choice = gui::dialogs().chooseOpenFile(this, filters, static_cast<int>(filters.size()) - 1);
    // A cancelled or refused choice keeps the one before: the name shown is the file a run reads.
    if (!choice.approved || choice.selectedFile.isEmpty()) return;
    if (!acceptedBy(filters, choice.selectedFile)) return;
    field = choice.selectedFile;

    nameField->setText(choice.displayName);
    // The file actually chosen, also when a whole path was typed into the chooser.
    showStatus(statusPrefix + QDir::toNativeSeparators(choice.selectedFile));
}

void DecodeGUI::BrowseActionPerformed() {
    // The robust and blind detectors read the marked file itself, whether MP3 or a WAVE copy.
    if (shownMode_ != sonavell::WatermarkMode::ByteEcho)
        chooseFile(markedFilters(), fileMP3, NamaFileMP3, tr("Berkas bertanda : "));
    else
        chooseFile(mp3Filters(), fileMP3, NamaFileMP3, tr("Berkas MP3 : "));
}

void DecodeGUI::BrowseMP3ActionPerformed() {
    chooseFile(shownMode_ != sonavell::WatermarkMode::ByteEcho ? markedFilters() : mp3Filters(), fileMP3Asal,
               NamaFileMP3Asal, tr("Berkas MP3 Asal: "));
}

void DecodeGUI::BrowseWMActionPerformed() {
    chooseFile(watermarkFilters(), fileWM, NamaFileWM, tr("Berkas WM : "));
}

void DecodeGUI::DecodeActionPerformed() {
    // Robust and blind marks describe themselves: the watermark file only adds the verdict, and blind mode
    // needs no original at all.
    const sonavell::ExtractNeeds needs = sonavell::extractNeeds(shownMode_);
    QString message;
    if (NamaFileMP3->text().isEmpty()) message += tr("Anda belum memilih berkas MP3");
    if (needs.original && NamaFileMP3Asal->text().isEmpty())
        message += tr("\nAnda belum memilih berkas MP3 asal");
    if (needs.watermark && NamaFileWM->text().isEmpty())
        message += tr("\nAnda belum memilih berkas watermark asal");
    if (!message.isEmpty()) {
        gui::dialogs().showMessage(nullptr, message, tr("Peringatan"));
        return;
    }
    Decode->setEnabled(false);
    // The mode stays until the run has ended: its result is worded for it.
    Mode->setEnabled(false);
    showBusy(true);
    Batal->setEnabled(true);
    Batal->show();
    decode();
}

void DecodeGUI::BatalActionPerformed() {
    if (!isExtracting() || !cancel_) return;
    cancel_->store(true);
    Batal->setEnabled(false);
    bar->setFormat(tr("Membatalkan..."));
}

bool DecodeGUI::isExtracting() const { return job()->isRunning(); }

void DecodeGUI::decode() {
    sonavell::ExtractRequest request;
    request.mode = shownMode_;
    request.marked = toPath(fileMP3);
    // Blind mode reads no original, whatever was chosen.
    if (sonavell::extractNeeds(shownMode_).original) request.original = toPath(fileMP3Asal);
    request.watermark = toPath(fileWM);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    job()->start(
        [this, worker = job(), request, cancel = cancel_] { runDecode(this, *worker, request, *cancel); });
}

// Runs on the worker. It reads no widget and changes none, and holds nothing of the window: what it finds
// goes to the window as reports, which the job drops once the window is gone.
void DecodeGUI::runDecode(DecodeGUI* window, gui::WorkerJob& job, const sonavell::ExtractRequest& request,
                          const std::atomic<bool>& cancel) {
    const std::int64_t start = nowMs();
    gui::WorkerJob* const worker = &job;
    sonavell::TaskControl control;
    control.cancel = &cancel;
    control.progress = [window, worker, shown = -1](double fraction) mutable {
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent == shown) return;
        shown = percent;
        worker->report([window, percent] { window->showProgress(percent); });
    };
    // The English detail on the console, the window's sentence in the dialog.
    const auto failWith = [worker](const sonavell::Error& why) {
        gui::stdConsole().errorLine("Problem playing audio: " + why.message);
        worker->reportFailure(gui::Messages::failure(why));
    };
    try {
        auto report = sonavell::extractFile(request, control, &gui::stdConsole());
        // Whatever a cancelled run ended with (its input may have been cut off too), it was cancelled.
        if (!report && (report.kind() == sonavell::ErrorKind::Cancelled || cancel.load())) {
            worker->report([window] { window->showCancelled(); });
            return;
        }
        if (!report) {
            if (report.kind() == sonavell::ErrorKind::ReadAudio)
                sonavell::printFailure(gui::stdConsole(), report.failure());
            return failWith(report.failure());
        }
        if (!report->found) {
            // Byte-echo mode has no figures to show: its detector failed, as any failure.
            if (request.mode == sonavell::WatermarkMode::ByteEcho) return failWith(report->notFound);
            gui::stdConsole().errorLine(report->notFound.message);
            const QString text = request.mode == sonavell::WatermarkMode::Robust
                                     ? notFoundText(report->as<sonavell::RobustExtractFigures>().diagnostics)
                                     : notFoundText(report->as<sonavell::BlindDetection>());
            worker->report([window, text] { window->showNotFound(text); });
            return;
        }
        DecodeResult result;
        result.report = std::make_shared<const sonavell::ExtractReport>(std::move(*report));
        result.startMs = start;
        worker->reportResult(QVariant::fromValue(result));
    } catch (const std::exception& e) {
        failWith(sonavell::Error{e.what()});
    }
}

void DecodeGUI::showProgress(int percent) {
    if (!isExtracting()) return;
    // Indeterminate until the task says how far it is.
    bar->setRange(0, 100);
    bar->setValue(percent);
    bar->setTextVisible(true);
}

void DecodeGUI::showNotFound(const QString& text) {
    if (cancelAsked()) return showCancelled();
    clearResult();
    restoreIdle();
    showStatus(tr("Tidak ada watermark ditemukan"));
    if (!isLeft()) gui::dialogs().showMessage(this, text, tr("Peringatan"));
}

void DecodeGUI::showCancelled() {
    clearResult();
    restoreIdle();
    showStatus(tr("Ekstraksi dibatalkan: tidak ada berkas yang ditulis"));
}

void DecodeGUI::finishRun(const QVariant& value) {
    // A result that came in after Cancel is dropped unseen: nothing is shown and no image is written.
    if (cancelAsked()) return showCancelled();
    const auto result = value.value<DecodeResult>();
    const sonavell::ExtractReport& r = *result.report;
    const bool echo = r.mode() == sonavell::WatermarkMode::ByteEcho;
    ext = echo ? r.as<sonavell::EchoExtractFigures>().ext : (r.isText() ? "txt" : "gif");
    PanjangWM =
        echo ? r.as<sonavell::EchoExtractFigures>().bits : 8 * static_cast<std::int64_t>(r.bytes.size());
    imageFile_.clear();
    imageError_.clear();
    clearResult();
    setWM(r.bytes);
    const std::int64_t elapsed = nowMs() - result.startMs;
    restoreIdle();
    // A result that differs from the watermark file is still shown, with the verdict beside it.
    QString status = tr("Waktu Pemrosesan Sinyal = %1 milidetik.").arg(elapsed) + " ";
    status += r.verdict ? verdictText(*r.verdict) : tr("Watermark ditemukan");
    if (!imageFile_.isEmpty())
        status += tr("; gambar watermark ditulis ke %1").arg(QDir::toNativeSeparators(imageFile_));
    if (!imageError_.isEmpty()) status += tr("; gambar watermark tidak disimpan: %1").arg(imageError_);
    showStatus(status);

    QString details;
    if (const auto* robust = std::get_if<sonavell::RobustExtractFigures>(&r.figures)) {
        const sonavell::RobustDiagnostics& d = robust->diagnostics;
        details =
            tr("Tahan kompresi, kekuatan %1, %2").arg(strengthLabel(robust->strength)).arg(mappingText(d));
    } else if (const auto* blind = std::get_if<sonavell::BlindDetection>(&r.figures)) {
        details = tr("Tanpa berkas asli: skor pilot %1, kecepatan %2, tempo %3, nada %4 sen, kualitas bit %5")
                      .arg(blind->pilotZ, 0, 'f', 1)
                      .arg(blind->speed, 0, 'f', 4)
                      .arg(blind->tempo, 0, 'f', 4)
                      .arg(QString::asprintf("%+.0f", blind->pitchCents))
                      .arg(blind->quality, 0, 'f', 2);
    }
    rincian->setText(details);
    rincian->setToolTip(details);
    rincian->setVisible(!details.isEmpty());
}

void DecodeGUI::failRun(const QString& description) {
    // The old result would read as this run's.
    clearResult();
    restoreIdle();
    // Nor may the old time and verdict stay on the status line.
    showStatus(tr("Ekstraksi watermark gagal"));
    // A window the user has already left gets no dialog.
    if (!isLeft())
        gui::dialogs().showMessage(this, tr("Ekstraksi watermark gagal: ") + description, tr("Peringatan"));
}

void DecodeGUI::clearResult() {
    WMPreview->clear();
    WMPreview->hide();
    scroll->hide();
    if (QMovie* old = icon->movie()) {
        icon->clear();
        delete old;
    }
    icon->hide();
    rincian->clear();
    rincian->hide();
    pancing->show();
}

void DecodeGUI::restoreIdle() {
    showBusy(false);
    bar->setFormat("%p%");
    Decode->setEnabled(true);
    refocusAfterTask(Decode, Batal);
    Batal->hide();
    Mode->setEnabled(true);
}

void DecodeGUI::showStatus(const QString& text) {
    setStatus(text);
    const QRect room = Label->contentsRect();
    const QFontMetrics metrics(Label->font());
    const auto fits = [&](const QString& t) {
        return metrics.boundingRect(room, Qt::TextWordWrap, t).height() <= room.height();
    };
    if (fits(text)) return;
    // The longest head that fits with the mark of a cut after it.
    qsizetype low = 0, high = text.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(text.left(mid) + "..."))
            low = mid;
        else
            high = mid - 1;
    }
    Label->setText(text.left(low) + "...");
}

void DecodeGUI::applyMode() {
    const sonavell::WatermarkMode chosen = mode();
    if (chosen == shownMode_) return;
    shownMode_ = chosen;
    const sonavell::ExtractNeeds needs = sonavell::extractNeeds(chosen);
    jLabel6->setText(needs.original ? echoTexts_[0] : tr("Berkas Asal (opsional)"));
    jLabel6->adjustSize();
    jLabel4->setText(needs.original ? echoTexts_[1] : tr("MP3 (tidak perlu) :"));
    jLabel5->setText(needs.watermark ? echoTexts_[2] : tr("Watermark Asal (opsional) :"));
    // A WAVE copy chosen for the robust or blind reading is no marked MP3: byte-echo decoding would take it
    // for a companion file.
    if (chosen == sonavell::WatermarkMode::ByteEcho && !fileMP3.isEmpty() &&
        !acceptedBy(mp3Filters(), fileMP3)) {
        fileMP3.clear();
        NamaFileMP3->clear();
    }
}

void DecodeGUI::setWM(const std::vector<uint8_t>& bytes) {
    if (ext == "txt") {
        pancing->hide();
        WMPreview->show();
        scroll->show();
        // Over an earlier image result, in the same place.
        scroll->raise();
        WMPreview->setPlainText(
            gui::shownText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        return;
    }

    ++wm;
    icon->hide();
    pancing->hide();
    if (QMovie* old = icon->movie()) {
        icon->clear();
        delete old;
    }
    icon->clear();
    icon->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered etched border
    icon->setParent(jPanel2);
    icon->setGeometry(10, 30, 340, 140);
    WMPreview->hide();
    scroll->hide();

    // The first free watermarkN.gif: a file already there, the user's or an earlier run's, stays.
    auto written = sonavell::writeExtractedImage(bytes, toPath(QDir::currentPath()));
    if (!written) {
        gui::stdConsole().line(written.error());
        imageError_ = gui::Messages::failure(written.failure());
        return;
    }
    const QString path = QFile::decodeName(QByteArray::fromStdString(written->string()));
    imageFile_ = path;
    if (!QFileInfo::exists(path)) {
        gui::stdConsole().line(path.toStdString() + ": the written image is gone");
        return;
    }
    auto* movie = new QMovie(path, QByteArray(), icon);
    icon->setMovie(movie);
    movie->start();
    icon->raise();
    icon->show();
}
