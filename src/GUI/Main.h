#pragma once
#include <QPoint>
#include <QWidget>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;

// The first window: title, three subtitle lines, "Encode", "Decode" and "Exit".
class Main : public QWidget {
    Q_OBJECT
public:
    Main();
    // Program entry: builds and shows the main window on the GUI thread and runs the event loop.
    static int main(int argc, char** argv);

    QFrame* jPanel1 = nullptr;
    QLabel* jLabel1 = nullptr;
    QLabel* label = nullptr;
    QLabel* label1 = nullptr;
    QLabel* label2 = nullptr;
    QPushButton* Encode = nullptr;
    QPushButton* Decode = nullptr;
    QPushButton* Exit = nullptr;
    QPushButton* Lacak = nullptr;  // the leak-tracing window

    void EncodeActionPerformed();
    void DecodeActionPerformed();
    void ExitActionPerformed();
    void LacakActionPerformed();

    // Hidden while a work window is open; shown again where it was, not where the window manager puts a
    // new window.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter presses the focused button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initComponents();

    std::optional<QPoint> placed_;  // where the window was when it was hidden
};
