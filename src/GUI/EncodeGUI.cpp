#include "GUI/EncodeGUI.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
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
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThread>
#include <algorithm>
#include <iostream>
#include <utility>

#include "GUI/AppExit.h"
#include "GUI/Dialogs.h"
#include "watermark/EchoEmbedding.h"
#include "watermark/EchoTask.h"
#include "GUI/WindowStyle.h"
#include "GUI/HowTo.h"
#include "Util/Converter.h"
#include "Util/ManipulasiMP3.h"
#include "Util/MyFileFilter.h"
#include "Util/PlaybackControl.h"
#include "Util/WatermarkPayload.h"

using sonavell::MyFileFilter;
namespace gui = sonavell::gui;
using sonavell::gui::lineBorder;

namespace {

std::filesystem::path toPath(const QString& file) { return std::filesystem::path(QFile::encodeName(file).toStdString()); }

// "dir" + separator + "name" as this platform writes paths.
QString nativePath(const QString& dir, const QString& name) { return QDir::toNativeSeparators(QDir(dir).filePath(name)); }

QString fromCore(const std::string& message) { return QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())); }

std::vector<MyFileFilter> mp3Filters() { return {MyFileFilter("mp3", "MP3 Format")}; }

// A horizontal slider with its tick values written under the ticks (QSlider paints no labels).
class LabeledSlider : public QSlider {
public:
    explicit LabeledSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

protected:
    static constexpr int kLabelHeight = 13;

    // The track and ticks live in the upper part; painting and mouse hits both go through here.
    void initStyleOption(QStyleOptionSlider* option) const override {
        QSlider::initStyleOption(option);
        option->rect.setHeight(std::max(0, height() - kLabelHeight));
    }

    void paintEvent(QPaintEvent* event) override {
        QSlider::paintEvent(event);
        if (tickInterval() <= 0) return;
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        const int span = groove.width() - handle.width();
        QPainter p(this);
        QFont f = font();
        f.setPixelSize(10);
        p.setFont(f);
        const QFontMetrics fm(f);
        for (int v = minimum(); v <= maximum(); v += tickInterval()) {
            const int x = groove.x() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span);
            const QString text = QString::number(v);
            const int w = fm.horizontalAdvance(text);
            const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
            p.drawText(QRect(left, height() - kLabelHeight, w, kLabelHeight), Qt::AlignCenter, text);
        }
    }
};

// A progress bar with a 1-pixel black line around it; the style keeps drawing the bar and its busy animation.
class BorderedProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override {
        QProgressBar::paintEvent(event);
        QPainter p(this);
        p.setPen(Qt::black);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

EncodeGUI::EncodeGUI(sonavell::AudioLineFactory lineFactory)
    : manipulasiMP3(std::make_unique<sonavell::ManipulasiMP3>()),
      playback(std::make_unique<sonavell::PlaybackControl>(std::move(lineFactory))) {
    setWindowTitle("Encode");
    handOff_ = new sonavell::gui::GuiHandOff(this);
    initComponents();
}

EncodeGUI::~EncodeGUI() {
    closing_ = true;
    if (encodeThread) {
        // The worker may be waiting for the save chooser on this thread: serve its hand-offs until it ends.
        while (!encodeThread->wait(QDeadlineTimer(20))) handOff_->drain();
        delete encodeThread;
    }
}

void EncodeGUI::initComponents() {
    auto* content = new QWidget(this);
    setCentralWidget(content);
    content->setFixedSize(560, 390);
    // The fixed bounds fit an 11-pixel control font; the platform's larger default would cut "Nilai Alpha".
    content->setFont(gui::pixelFont(QApplication::font().family(), 11));

    jPanel1 = new QFrame(content);
    jLabel1 = new QLabel("Nama File :", jPanel1);
    NamaFileMP3 = new QLineEdit(jPanel1);
    Browse = new QPushButton("Browse", jPanel1);
    Play = new QPushButton("Play", jPanel1);
    Stop = new QPushButton("Stop", jPanel1);
    jPanel2 = new QFrame(content);
    jLabel2 = new QLabel("Watermark", jPanel2);
    scroll = new QScrollArea(jPanel2);
    watermark = new QPlainTextEdit();
    icon = new QLabel(jPanel2);
    BrowseWM = new QPushButton("Browse", jPanel2);
    jPanel3 = new QFrame(jPanel2);
    jLabel4 = new QLabel("Nilai Alpha", jPanel3);
    alpha1 = new QRadioButton("Continues Musical Audio Signal", jPanel3);
    alpha2 = new QRadioButton("Fast Speech Audio Signal", jPanel3);
    alpha3 = new QRadioButton("Slow Speech Audio Signal", jPanel3);
    jLabel3 = new QLabel("Nilai Delay (mikrosekon)", jPanel3);
    Delay = new LabeledSlider(jPanel3);
    Encode = new QPushButton("Encode", jPanel2);
    Close = new QPushButton("Close", jPanel2);
    Label = new QLabel(content);
    bar = new BorderedProgressBar(content);

    for (QFrame* panel : {jPanel1, jPanel2, jPanel3}) lineBorder(panel);

    jPanel1->setGeometry(0, 2, 560, 70);
    jLabel1->setGeometry(10, 10, 80, 14);
    NamaFileMP3->setReadOnly(true);
    NamaFileMP3->setGeometry(100, 10, 240, 19);
    Browse->setGeometry(350, 10, 100, 23);
    Play->setGeometry(110, 40, 70, 23);
    Stop->setGeometry(200, 40, 70, 23);

    jPanel2->setGeometry(0, 72, 560, 290);
    jLabel2->setGeometry(20, 20, 80, 14);

    watermark->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    watermark->setReadOnly(true);
    lineBorder(watermark);
    watermark->setMaximumSize(162, 182);
    watermark->setMinimumSize(100, 18);
    watermark->installEventFilter(this);
    scroll->setWidget(watermark);
    scroll->setWidgetResizable(true);
    scroll->setGeometry(20, 40, 180, 190);

    icon->setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched
    icon->setGeometry(20, 40, 180, 190);
    BrowseWM->setGeometry(110, 250, 100, 23);

    jPanel3->setGeometry(230, 10, 250, 210);
    jLabel4->setGeometry(10, 10, 60, 14);
    alpha1->setGeometry(10, 30, 230, 23);
    alpha2->setGeometry(10, 60, 180, 23);
    alpha3->setGeometry(10, 90, 180, 23);
    jLabel3->setGeometry(10, 130, 150, 14);
    Delay->setRange(500, 1000);
    Delay->setValue(500);
    Delay->setSingleStep(100);
    Delay->setPageStep(100);
    Delay->setTickInterval(100);
    Delay->setTickPosition(QSlider::TicksBelow);
    Delay->setToolTip("Set Nilai Delay");
    Delay->setGeometry(40, 160, 180, 40);
    // Only the tick values are usable delays: a value between ticks moves to the nearest one.
    connect(Delay, &QSlider::valueChanged, this, [this](int v) {
        const int snapped = (v + 50) / 100 * 100;
        if (snapped != v) Delay->setValue(snapped);
    });

    Encode->setGeometry(260, 230, 80, 23);
    Close->setGeometry(360, 230, 80, 23);

    Label->setFont(gui::pixelFont("Tahoma", 10));
    lineBorder(Label);
    Label->setGeometry(0, 360, 560, 30);

    bar->setTextVisible(true);
    bar->setFormat("");
    bar->setGeometry(0, 360, 560, 30);

    connect(Browse, &QPushButton::clicked, this, &EncodeGUI::BrowseActionPerformed);
    connect(BrowseWM, &QPushButton::clicked, this, &EncodeGUI::BrowseWMActionPerformed);
    connect(Play, &QPushButton::clicked, this, &EncodeGUI::PlayActionPerformed);
    connect(Stop, &QPushButton::clicked, this, &EncodeGUI::StopActionPerformed);
    connect(Encode, &QPushButton::clicked, this, &EncodeGUI::EncodeActionPerformed);
    connect(Close, &QPushButton::clicked, this, &EncodeGUI::CloseActionPerformed);

    jMenuBar1 = menuBar();
    File = jMenuBar1->addMenu("File");
    OpenMP3 = File->addAction("Open MP3");
    OpenWM = File->addAction("Open Watermark");
    Ecd = File->addAction("Item");
    jSeparator1 = File->addSeparator();
    Exit = File->addAction("Exit");
    Help = jMenuBar1->addMenu("Help");
    About = Help->addAction("About");
    HowTo = Help->addAction("How To");
    connect(OpenMP3, &QAction::triggered, this, &EncodeGUI::OpenMP3ActionPerformed);
    connect(OpenWM, &QAction::triggered, this, &EncodeGUI::OpenWMActionPerformed);
    connect(Ecd, &QAction::triggered, this, &EncodeGUI::EcdActionPerformed);
    connect(Exit, &QAction::triggered, this, &EncodeGUI::ExitActionPerformed);
    connect(About, &QAction::triggered, this, &EncodeGUI::AboutActionPerformed);
    connect(HowTo, &QAction::triggered, this, &EncodeGUI::HowToActionPerformed);

    bt = new QButtonGroup(this);
    bt->setExclusive(true);
    bt->addButton(alpha1);
    bt->addButton(alpha2);
    bt->addButton(alpha3);

    watermark->hide();
    scroll->hide();
    bar->hide();

    // Packed to the content and menu bar; not resizable.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
}

// ---- MP3 and watermark selection ----

void EncodeGUI::BrowseActionPerformed() {
    const auto filters = mp3Filters();
    const gui::FileChoice choice = gui::dialogs().chooseOpenFile(this, filters, 0);
    fileMP3 = choice.selectedFile;
    if (!choice.approved || fileMP3.isEmpty() || !filters[0].accept(toPath(fileMP3))) return;
    capacity = sonavell::watermarkCapacity(QFileInfo(fileMP3).size());
    NamaFileMP3->setText(choice.displayName);
    Label->setText("Berkas MP3 : " + nativePath(choice.directory, choice.displayName));
}

void EncodeGUI::BrowseWMActionPerformed() {
    watermark->clear();
    loadedText_.clear();
    shownText_.clear();

    const std::vector<MyFileFilter> filters{MyFileFilter("txt", "Text Format"), MyFileFilter("gif", "Icon Format")};
    const gui::FileChoice choice = gui::dialogs().chooseOpenFile(this, filters, 1);
    filewm = choice.selectedFile;
    if (!choice.approved || filewm.isEmpty()) return;
    const auto path = toPath(filewm);
    if (!filters[0].accept(path) && !filters[1].accept(path)) return;

    if (QFileInfo(filewm).size() > capacity) {
        gui::dialogs().showMessage(this, "Berkas watermark lebih besar dari yang dapat disisipkan", "Peringatan");
        return;
    }
    Label->setText("Berkas Watermark : " + nativePath(choice.directory, choice.displayName));

    if (stripExtension(choice.displayName) == "txt") {
        tipewm = "txt";
        scroll->show();
        watermark->show();
        icon->hide();
        loadTextPreview();
    } else {
        tipewm = "gif";
        watermark->hide();
        scroll->hide();
        icon->show();
        loadImagePreview();
    }
}

void EncodeGUI::loadTextPreview() {
    auto text = sonavell::loadTextWatermarkFile(toPath(filewm));
    if (!text) {
        std::cout << text.error() << std::endl;
        return;
    }
    loadedText_ = std::move(text->latin1);
    watermark->setPlainText(QString::fromLatin1(loadedText_.data(), static_cast<qsizetype>(loadedText_.size())));
    // The preview turns carriage returns into line breaks; what it shows now stands for loadedText_.
    shownText_ = watermark->toPlainText();
    if (text->cut) gui::dialogs().showMessage(this, "Watermark lebih dari 10000 karakter", "Alert");
}

void EncodeGUI::loadImagePreview() {
    iconFile_ = filewm;
    QMovie* old = icon->movie();
    icon->clear();
    delete old;

    auto bytes = sonavell::readWholeFile(toPath(filewm));
    if (!bytes) {
        std::cout << bytes.error() << std::endl;
        return;
    }
    // From memory, so the preview does not hold the file open or depend on it staying.
    auto* buffer = new QBuffer();
    buffer->setData(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
    auto* movie = new QMovie(buffer, "gif", icon);
    buffer->setParent(movie);
    if (!movie->isValid()) {
        // Any bytes may be embedded; only the preview stays blank.
        std::cout << filewm.toStdString() << ": not a readable GIF image" << std::endl;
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
        std::cout << "true" << std::endl;
    } else {
        watermark->setReadOnly(true);
        std::cout << "false" << std::endl;
    }
}

bool EncodeGUI::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watermark && event->type() == QEvent::KeyPress) watermarkKeyPressed(static_cast<QKeyEvent*>(event));
    return QMainWindow::eventFilter(watched, event);
}

QString EncodeGUI::stripExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.mid(dot + 1);
}

sonavell::Result<std::vector<int>> EncodeGUI::getBit() {
    std::vector<uint8_t> payload;
    if (tipewm == "txt") {
        const QString current = watermark->toPlainText();
        // Unedited, the text is the loaded bytes exactly (the preview would turn "\r\n" into "\n").
        const std::string text = current == shownText_ ? loadedText_ : current.toLatin1().toStdString();
        (void)sonavell::writeWatermarkTxt(text);  // a copy for the user; the embedding does not depend on it
        payload.assign(text.begin(), text.end());
    } else {
        if (filewm.isEmpty())
            return sonavell::fail("no image file is chosen (the last watermark chooser was cancelled)");
        auto bytes = sonavell::readWholeFile(toPath(filewm));
        if (!bytes) return sonavell::Error{bytes.error()};
        payload = std::move(*bytes);
    }
    panjang = static_cast<int>(payload.size());
    panjangbit = 8 * panjang;
    return sonavell::payloadBits(payload);
}

// ---- embedding ----

void EncodeGUI::getAlpha() {
    const QRadioButton* buttons[] = {alpha1, alpha2, alpha3};
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        if (buttons[i]->isChecked()) {
            nilaiAlpha = sonavell::kAlphaPresets[i];
            return;
        }
    }
}

double EncodeGUI::getDelay() const { return sonavell::getDelay(Delay->value()); }

void EncodeGUI::EncodeActionPerformed() {
    if (encoding_) return;  // one task at a time: it uses this window's reader/writer and result fields

    QString message;
    if (NamaFileMP3->text().isEmpty()) message += "Anda belum memilih berkas MP3";
    if (watermark->toPlainText().isEmpty() && iconFile_.isEmpty())
        message += "\nAnda belum memilih watermark yang diinginkan";
    if (!bt->checkedButton()) message += "\nAnda belum memilih nilai alpha";
    if (!message.isEmpty()) {
        gui::dialogs().showMessage(this, message, "Peringatan");
        return;
    }

    Job job;
    job.started.start();
    getAlpha();
    // The payload is taken here, on the GUI thread, because it comes from the preview.
    auto bits = getBit();
    if (!bits) {
        std::cout << bits.error() << std::endl;
        gui::dialogs().showMessage(this, "Watermark tidak dapat dibaca: " + fromCore(bits.error()), "Peringatan");
        return;
    }
    if (bits->empty()) {
        gui::dialogs().showMessage(this, "Watermark kosong, tidak ada yang dapat disisipkan", "Peringatan");
        return;
    }
    job.cover = fileMP3;
    job.payload = sonavell::Converter::BitToByte(*bits);
    job.alpha = nilaiAlpha;
    job.delayMicros = Delay->value();

    Encode->setEnabled(false);
    Ecd->setEnabled(false);
    bar->setRange(0, 0);
    bar->show();
    Label->hide();
    encoding_ = true;
    encode(std::move(job));
}

void EncodeGUI::encode(Job job) {
    if (encodeThread) {
        encodeThread->wait();  // the previous worker has handed over its end and is only exiting
        delete encodeThread;
    }
    encodeThread = createEncodeThread(std::move(job));
    encodeThread->start();
}

QThread* EncodeGUI::createEncodeThread(Job job) {
    QThread* t = QThread::create([this, job = std::move(job)] { runEncode(job); });
    t->setObjectName("Encoding thread");
    return t;
}

void EncodeGUI::runEncode(const Job& job) {
    auto embedded =
        sonavell::embedWatermark(*manipulasiMP3, toPath(job.cover), job.payload, job.alpha, job.delayMicros);
    if (!embedded) {
        std::cout << embedded.error() << std::endl;
        const QString why = fromCore(embedded.error());
        post([this, why] {
            failTask("Berkas MP3 gagal disisipi watermark", "Berkas MP3 tidak dapat disisipi watermark: " + why);
        });
        return;
    }
    const qint64 ms = job.started.elapsed();
    post([this, ms] {
        bar->setRange(0, 1);
        bar->hide();
        Label->show();
        Label->setText("Berkas MP3 berhasil disisipi watermark dalam waktu " + QString::number(ms));
    });

    auto outcome = std::make_shared<sonavell::EmbedOutcome>(std::move(*embedded));
    const SaveResult saved = Save(*outcome);
    // Only "saved" when both files are there; a failed save says why.
    const QString why = saved.status.ok() ? QString() : fromCore(saved.status.error());
    post([this, outcome, approved = saved.approved, why] {
        if (approved && why.isEmpty()) Label->setText("Berkas MP3 telah disimpan");
        if (!why.isEmpty()) Label->setText("Berkas MP3 tidak disimpan: " + why);
        endTask(outcome);
        if (!why.isEmpty() && !closing_)
            gui::dialogs().showMessage(this, "Berkas MP3 tidak dapat disimpan: " + why, "Peringatan");
        if (disposeWhenDone_) deleteLater();
    });
}

EncodeGUI::SaveResult EncodeGUI::Save(const sonavell::EmbedOutcome& outcome) {
    const gui::FileChoice choice = handOff_->ask<gui::FileChoice>([this] {
        return closing_ ? gui::FileChoice{} : gui::dialogs().chooseSaveFile(this, mp3Filters(), 0);
    });
    if (!choice.approved || choice.selectedFile.isEmpty()) return {};

    QString path = choice.selectedFile;
    if (!path.endsWith(".mp3")) path += ".mp3";
    auto written = manipulasiMP3->Save(outcome.pcm, outcome.format, QFile::encodeName(path).toStdString(), outcome.tags);
    if (!written) return {true, sonavell::Error{written.error()}};
    return {true, {}};
}

void EncodeGUI::restoreIdle() {
    bar->setRange(0, 1);
    bar->hide();
    Label->show();
    Encode->setEnabled(true);
    Ecd->setEnabled(true);
    encoding_ = false;
}

void EncodeGUI::endTask(std::shared_ptr<sonavell::EmbedOutcome> outcome) {
    datamp3byte = std::move(outcome->pcm);
    decodedFormat = outcome->format;
    sampleRate = outcome->format.sampleRate;
    nilaiDelay = outcome->delay.nilaiDelay;
    restoreIdle();
}

void EncodeGUI::failTask(const QString& status, const QString& dialogText) {
    Label->setText(status);
    restoreIdle();
    if (!closing_) gui::dialogs().showMessage(this, dialogText, "Peringatan");
    if (disposeWhenDone_) deleteLater();
}

// ---- playback ----

void EncodeGUI::PlayActionPerformed() {
    if (fileMP3.isEmpty() || !(statusPlay.isEmpty() || statusPlay == "Stop")) return;
    statusPlay = "Play";
    Play->setEnabled(false);
    Stop->setEnabled(true);
    Label->setText("Playing..");
    play(fileMP3);
}

void EncodeGUI::StopActionPerformed() {
    if (playback->hasPlayer()) {
        playback->stop();
        statusPlay = "Stop";
        Label->setText("Stop..");
    }
    Stop->setEnabled(false);
    Play->setEnabled(true);
}

void EncodeGUI::play(const QString& file) { playback->play(file.isEmpty() ? std::filesystem::path() : toPath(file)); }

void EncodeGUI::stopPlayer() { playback->stopPlayer(); }

// ---- windows ----

void EncodeGUI::CloseActionPerformed() {
    if (m) m->setVisible(true);
    // Dispose without going through the close box, which ends the program. A running task still ends
    // with its save chooser, so the window goes only after that.
    hide();
    if (encoding_)
        disposeWhenDone_ = true;
    else
        deleteLater();
}

void EncodeGUI::AboutActionPerformed() { (new ::About())->show(); }

void EncodeGUI::HowToActionPerformed() { (new ::HowTo("encode"))->show(); }

void EncodeGUI::closeEvent(QCloseEvent* event) {
    event->accept();
    gui::exitProcess(0);
}
