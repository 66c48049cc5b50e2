#pragma once
#include <QMainWindow>

class QPushButton;

class DecodeGUI : public QMainWindow {
    Q_OBJECT
public:
    DecodeGUI();

    // The main window, shown again when this window is left through "Close".
    void setMain(QWidget* main) { m = main; }

    QWidget* m = nullptr;
    QPushButton* Close = nullptr;

    void CloseActionPerformed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void initComponents();
};
