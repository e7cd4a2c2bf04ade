// The presenter contract run against the headless presenter, the reference
// implementation.
#include "platform/HeadlessPresenter.h"
#include "tests/platform/PresenterContract.h"

namespace qvtest {
namespace {

// Plugs the headless presenter into the typed PresenterContract suite. HeadlessHarness owns one
// shared HeadlessPresenter and returns it from Presenter(). Each desktop-side action or
// observation the contract asks for is passed directly to that presenter's own hooks.
// INSTANTIATE_TYPED_TEST_SUITE_P at the end runs the contract's tests with this harness.
class HeadlessHarness : public PresenterHarness {
public:
    HeadlessHarness() : presenter_(std::make_shared<platform::HeadlessPresenter>()) {
        // Pixels are kept from construction, before any test can paint, so TakePainted has painted
        // output to return.
        presenter_->KeepPixels(true);
    }
    std::shared_ptr<platform::Presenter> Presenter() override { return presenter_; }
    // Settle has nothing to wait for here, since each call reaches the presenter directly.
    void Settle() override {}
    std::vector<platform::PaintedPixels> TakePainted(platform::Window window) override {
        return presenter_->TakePainted(window);
    }
    void DesktopSetsClipboard(const std::string& text) override {
        presenter_->DesktopSetsClipboard(text);
    }
    std::string DesktopClipboard() override { return presenter_->GetClipboardText(); }
    void QueueMenuChoice(std::uint32_t command) override { presenter_->QueueMenuChoice(command); }
    bool SetMetrics(const platform::DesktopMetrics& metrics) override {
        presenter_->SetMetrics(metrics);
        // The presenter's SetMetrics returns nothing, so this harness reports every metrics change
        // as accepted.
        return true;
    }
    std::vector<std::pair<int, int>> Tones() override {
        std::vector<std::pair<int, int>> out;
        for (const auto& tone : presenter_->Tones()) {
            // Each tone is flattened to a (frequencyHz, durationMs) pair so the contract can
            // compare plain values.
            out.emplace_back(tone.frequencyHz, tone.durationMs);
        }
        return out;
    }
    std::vector<int> Cursors() override { return presenter_->Cursors(); }

private:
    std::shared_ptr<platform::HeadlessPresenter> presenter_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, PresenterContract, ::testing::Types<HeadlessHarness>);

}  // namespace qvtest
