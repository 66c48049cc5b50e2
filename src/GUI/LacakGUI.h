#pragma once
// The leak-tracing window "Lacak": marking a copy per recipient (Tandai), the catalogue of originals
// (Katalog) and naming a found copy's original and recipient (Identifikasi), one tab each. Opened from the
// main window, which it shows again when left through "Tutup".
#include <QWidget>

class QPushButton;
class QTabWidget;

namespace sonavell::gui {

class LacakTandai;
class LacakKatalog;
class LacakIdentifikasi;

class LacakGUI : public QWidget {
    Q_OBJECT
public:
    LacakGUI();

    void setMain(QWidget* main) { m = main; }
    QWidget* m = nullptr;

    QTabWidget* tabs = nullptr;
    LacakTandai* tandai = nullptr;
    LacakKatalog* katalog = nullptr;
    LacakIdentifikasi* identifikasi = nullptr;
    QPushButton* Tutup = nullptr;

    // Back to the main window; work under way is cancelled and the window goes once it has stopped.
    void TutupActionPerformed();

protected:
    // Like the other work windows, the close box ends the program.
    void closeEvent(QCloseEvent* event) override;

private:
    bool busy() const;
    void disposeWhenIdle();
    bool leaving_ = false;
};

}  // namespace sonavell::gui
