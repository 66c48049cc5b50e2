#pragma once
// One mode's options in the Encode window: its choices in the options' frame, the mode's part of an
// EmbedRequest, and the mode's own words around the embedding (capacity, refusals, the saved status). The
// window makes one panel per mode from its table and shows the chosen mode's; the others stay hidden.
#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "GUI/MyFileFilter.h"
#include "base/Result.h"
#include "watermark/WatermarkTask.h"

class QButtonGroup;
class QLabel;
class QRadioButton;

namespace sonavell::gui {

class EncodePanel : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        QString text;
        QString hint;  // the tool tip; empty for none
    };

    QLabel* title = nullptr;             // over the choices (object name jLabel4)
    QButtonGroup* group = nullptr;       // the choices, exclusive
    std::vector<QRadioButton*> choices;  // alpha1, alpha2, ... top to bottom

    // The index of the chosen button; none before a choice.
    std::optional<std::size_t> chosenIndex() const;

    virtual WatermarkMode mode() const = 0;
    // Shown by the Mode menu in place of `previous`.
    virtual void takeChoiceOf(const EncodePanel& previous) { (void)previous; }
    // The chosen cover (empty: none), when it changes and when the panel is shown; the panel answers with
    // capacityShown.
    virtual void showCover(const QString& cover) {
        (void)cover;
        emit capacityShown({}, {});
    }
    virtual bool isMeasuring() const { return false; }

    // The cover chooser's filter, and the check that a chosen file holds audio this mode reads.
    virtual std::vector<MyFileFilter> coverFilters() const;
    virtual Status probeCover(const std::filesystem::path& file) const;
    // The watermark file may be no larger than the cover's size / 400, checked as it is chosen.
    virtual bool capsByCoverSize() const { return false; }

    // Encode pressed with no choice made: the line of the warning.
    virtual QString missingChoice() const = 0;
    // The mode's part of `request`, from the choices (one is chosen).
    virtual void fill(EmbedRequest& request) const = 0;
    // A payload of `size` bytes already known too large for `request`, before the cover is decoded: the
    // capacity it exceeds.
    virtual std::optional<std::int64_t> knownCapacity(const EmbedRequest& request, std::int64_t size) const {
        (void)request;
        (void)size;
        return std::nullopt;
    }
    // The rule a refusal for size names for `request`; empty: the refusal is shown as any other failure.
    virtual QString sizeRule(const EmbedRequest& request) const {
        (void)request;
        return {};
    }
    // A failed embedding or save puts the reader's and writer's lines on the console before the detail.
    virtual bool printsFailure() const { return false; }

    // The embedding has ended; `marked` is not saved yet.
    virtual void embedded(const MarkedAudio& marked) { (void)marked; }
    // The save chooser's filters, the MP3 first.
    virtual std::vector<MyFileFilter> saveFilters() const;
    // A companion WAVE file is written beside the marked MP3.
    virtual bool writesCompanion() const { return false; }
    // The status line after the saved file's name, for the embedding `request` saved as `saved`.
    virtual QString savedDetail(const EmbedRequest& request, const WatermarkReport& saved) const = 0;
    // What the bit-rate list's first entry, LAME's default, stands for in this mode.
    virtual QString defaultBitrate() const = 0;

signals:
    // The capacity line over the options and its tool tip; an empty text hides it.
    void capacityShown(const QString& text, const QString& tip);

protected:
    // The title and the choices at their places in the options' frame, which the panel covers.
    EncodePanel(QWidget* frame, const QString& titleText, const std::vector<Choice>& choiceTexts);
};

// A strength as the window shows it, in the order of the choices: its name, its choice's text and tool
// tip, translated in `context` (marked with QT_TRANSLATE_NOOP).
template <class Strength>
struct StrengthText {
    Strength strength;
    const char* name;
    const char* text;
    const char* hint;
};

// Robust and blind mode: the mark lives in the audio itself, chosen by a strength.
class EncodeStrengthPanel : public EncodePanel {
    Q_OBJECT
public:
    // The strength's place among the choices carries over from the mode shown before; "normal", the
    // second, when none was chosen there.
    void takeChoiceOf(const EncodePanel& previous) override;
    std::vector<MyFileFilter> coverFilters() const override;
    Status probeCover(const std::filesystem::path& file) const override;
    QString missingChoice() const override;
    std::vector<MyFileFilter> saveFilters() const override;
    QString savedDetail(const EmbedRequest& request, const WatermarkReport& saved) const override;
    QString defaultBitrate() const override;

    // The marked file's figures: the rule, the strength, the payload against the capacity, the SNR.
    virtual QString note(const EmbedRequest& request, const WatermarkReport& marked) const = 0;

protected:
    EncodeStrengthPanel(QWidget* frame, const std::vector<Choice>& strengths);

    template <class Strength, std::size_t N>
    static std::vector<Choice> choicesOf(const StrengthText<Strength> (&texts)[N], const char* context) {
        std::vector<Choice> out;
        for (const auto& t : texts)
            out.push_back(
                {QCoreApplication::translate(context, t.text), QCoreApplication::translate(context, t.hint)});
        return out;
    }
    template <class Strength, std::size_t N>
    std::optional<Strength> chosenOf(const StrengthText<Strength> (&texts)[N]) const {
        const auto chosen = chosenIndex();
        if (!chosen) return std::nullopt;
        return texts[*chosen].strength;
    }
    template <class Strength, std::size_t N>
    static QString nameOf(const StrengthText<Strength> (&texts)[N], Strength strength, const char* context) {
        for (const auto& t : texts) {
            if (t.strength == strength) return QCoreApplication::translate(context, t.name);
        }
        return {};
    }
    // "tahan kompresi, Normal, 12 dari 40 byte, SNR 26.1 dB"
    static QString figures(const QString& rule, const QString& strength, std::size_t bytes,
                           std::int64_t capacity, double snrDb);
};

}  // namespace sonavell::gui
