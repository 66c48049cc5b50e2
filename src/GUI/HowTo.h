#pragma once
#include <QString>
#include <QWidget>

class QLabel;
class QTextEdit;

// A window that only shows text: Escape or the close box closes it.
class InfoWindow : public QWidget {
public:
    void exitForm();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Numbered steps for embedding ("encode") or extracting ("decode").
class HowTo : public InfoWindow {
    Q_OBJECT
public:
    HowTo();
    explicit HowTo(const QString& mode);

    static QString headingFor(const QString& mode);
    static QString textFor(const QString& mode);
    // The section after the numbered steps: the Mode menu, robust mode and the companion WAVE file.
    static QString moreFor(const QString& mode);

    QLabel* label = nullptr;
    QTextEdit* content = nullptr;
    QTextEdit* more = nullptr;  // below the steps; empty for an unknown mode

private:
    void initComponents();
};

// Product name, credit and version.
class About : public InfoWindow {
    Q_OBJECT
public:
    About();

    QLabel* jLabel1 = nullptr;
    QLabel* jLabel2 = nullptr;
    QLabel* jLabel5 = nullptr;
    QLabel* jLabel6 = nullptr;  // "Versi " + the program's version

private:
    void initComponents();
};
