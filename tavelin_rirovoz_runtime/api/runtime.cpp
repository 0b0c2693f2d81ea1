// The exported shell: every call forwards to RuntimeImpl, answers with fixed defaults when
// there is no implementation (after a move), and lets no exception out.

#include "tavelin_magsensor/runtime.h"

#include "api/runtime_impl.h"
#include "api/runtime_log.h"
#include "api/runtime_texts.h"

#include <utility>

namespace tavelin_magsensor {

namespace {

// Result is deduced from the fallback, so whatever the callable returns is converted to that type:
// a false fallback makes the answer a bool. The fallback comes back only when the callable throws;
// a missing implementation has to be handled inside the callable.
template <typename Result, typename Call>
Result guarded(Result fallback, Call&& call) noexcept
{
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

// Variant for setters with nothing to report: an exception ends the call quietly and the caller
// cannot tell that it happened.
template <typename Call>
void guarded(Call&& call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}

// Clears both lists, then runs the initialisation, or reports that there is none.
template <typename Call>
bool initializeWithLists(RuntimeImpl* impl, const char* noImplementationText, std::vector<std::string>* warnings,
                         std::vector<std::string>* errors, Call&& call) noexcept
{
    // Clearing comes before the null check, so old entries never mix with the text of this call.
    // Null lists are passed on as they are, so clearMessages and appendMessage have to accept
    // them.
    return guarded(false, [&] {
        clearMessages(warnings);
        clearMessages(errors);
        if (impl == nullptr) {
            appendMessage(errors, noImplementationText);
            return false;
        }
        return call(*impl);
    });
}

} // namespace

// The object owns the implementation through a raw pointer, which becomes null only when a move
// takes it away.
Runtime::Runtime()
    : impl_(new RuntimeImpl)
{
}

Runtime::~Runtime()
{
    // After a move the pointer is null, and deleting null does nothing.
    delete impl_;
}

// The source is left with null, so the two destructors cannot delete the same implementation.
Runtime::Runtime(Runtime&& other) noexcept
    : impl_(std::exchange(other.impl_, nullptr))
{
}

Runtime& Runtime::operator=(Runtime&& other) noexcept
{
    if (this != &other) {
        // The inner exchange runs first. With A held here and B in other, other becomes null, this
        // object takes B, and A comes back to be deleted on the next line.
        RuntimeImpl* previous = std::exchange(impl_, std::exchange(other.impl_, nullptr));
        delete previous;
    }
    return *this;
}

bool Runtime::initialize(const std::string& calibPath, double sampleRateHz, Handedness hand)
{
    // Null lists mean that the caller learns only success or failure, not the reason.
    return initialize(calibPath, sampleRateHz, hand, nullptr, nullptr);
}

bool Runtime::initialize(const std::string& calibPath, double sampleRateHz, Handedness hand,
                         std::vector<std::string>* warnings, std::vector<std::string>* errors)
{
    // The lambda's parameter hides the member name and is already checked for null, so the body
    // can use it directly.
    return initializeWithLists(impl_, texts::kNoImplementationSinglePath, warnings, errors, [&](RuntimeImpl& impl) {
        return impl.initialize(calibPath, sampleRateHz, hand, warnings, errors);
    });
}

bool Runtime::initialize(const std::string& calibPath, double sampleRateHz, bool leftHand)
{
    return initialize(calibPath, sampleRateHz, leftHand, nullptr, nullptr);
}

bool Runtime::initialize(const std::string& calibPath, double sampleRateHz, bool leftHand,
                         std::vector<std::string>* warnings, std::vector<std::string>* errors)
{
    // The conditional yields a Handedness, which selects the enum overload; passing the bool
    // itself would call this same overload again.
    return initialize(calibPath, sampleRateHz, leftHand ? Left : Right, warnings, errors);
}

bool Runtime::initialize(const std::string& calibPath, double sampleRateHz, std::vector<std::string>* warnings,
                         std::vector<std::string>* errors)
{
    // Without a stated hand the left one is taken, which is also what handedness() answers when
    // there is no implementation.
    return initialize(calibPath, sampleRateHz, Left, warnings, errors);
}

bool Runtime::initialize(const std::vector<std::string>& paramPaths, double sampleRateHz, Handedness hand)
{
    return initialize(paramPaths, sampleRateHz, hand, nullptr, nullptr);
}

bool Runtime::initialize(const std::vector<std::string>& paramPaths, double sampleRateHz, Handedness hand,
                         std::vector<std::string>* warnings, std::vector<std::string>* errors)
{
    // Differs from the single-path form in its text for a missing implementation and in its route:
    // the implementation decides by the number of paths how to load them.
    return initializeWithLists(impl_, texts::kNoImplementation, warnings, errors, [&](RuntimeImpl& impl) {
        return impl.initializeFromPaths(paramPaths, sampleRateHz, hand, warnings, errors);
    });
}

Handedness Runtime::handedness() const
{
    // The implementation stores the side as a plain integer exactly as it was given, hence the
    // cast back to the enum.
    return impl_ ? static_cast<Handedness>(impl_->handedness()) : Left;
}

bool Runtime::setMlpModelDirectory(const std::string& directory, std::vector<std::string>* warnings,
                                   std::vector<std::string>* errors)
{
    // The lists are not cleared here. The implementation clears them itself; without one, the text
    // is added to what they already hold.
    return guarded(false, [&] {
        if (impl_ == nullptr) {
            appendMessage(errors, texts::kNoImplementation);
            return false;
        }
        return impl_->setMlpModelDirectory(directory, warnings, errors);
    });
}

bool Runtime::mlpEnabled() const
{
    return impl_ && impl_->mlpEnabled();
}

std::string Runtime::mlpStatusMessage() const
{
    // Two different defaults: a missing implementation gives the fixed text, while an exception
    // gives the empty string.
    return guarded(std::string(), [&] {
        return impl_ ? impl_->mlpStatusMessage() : std::string(texts::kMlpNotInitialized);
    });
}

void Runtime::setEnableZupt(bool enable)
{
    guarded([&] {
        if (impl_) {
            impl_->setEnableZupt(enable);
        }
    });
}

bool Runtime::enableZupt() const
{
    return impl_ && impl_->enableZupt();
}

void Runtime::setEnablePureMag(bool enable)
{
    // Needs no guard, because the implementation's setter is a plain bool assignment that cannot
    // throw.
    if (impl_) {
        impl_->setEnablePureMag(enable);
    }
}

bool Runtime::enablePureMag() const
{
    return impl_ && impl_->enablePureMag();
}

void Runtime::setMagInterfOptions(const MagInterfOptions& options)
{
    guarded([&] {
        if (impl_) {
            impl_->setMagInterfOptions(options);
        }
    });
}

MagInterfOptions Runtime::magInterfOptions() const
{
    // Answers with a copy, so changing the result has no effect until it is handed back through
    // setMagInterfOptions.
    return impl_ ? impl_->magInterfOptions() : MagInterfOptions{};
}

void Runtime::setOutputFilterLevel(OutputFilterLevel level)
{
    guarded([&] {
        if (impl_) {
            impl_->setOutputFilterLevel(level);
        }
    });
}

OutputFilterLevel Runtime::outputFilterLevel() const
{
    return impl_ ? impl_->outputFilterLevel() : Off;
}

std::string Runtime::autoGyroBiasStatusMessage() const
{
    return guarded(std::string(), [&] {
        return impl_ ? impl_->autoGyroBiasStatusMessage() : std::string(texts::kAutoGyroBiasNoRuntime);
    });
}

bool Runtime::startMod2FtCalib()
{
    // False covers three cases: no implementation, a start the implementation turned down, and an
    // exception.
    return guarded(false, [&] { return impl_ && impl_->startMod2FtCalib(); });
}

Mod2FtCalibState Runtime::mod2FtCalibState() const
{
    return impl_ ? impl_->mod2FtCalibState() : Idle;
}

bool Runtime::mod2FtCalibrated() const
{
    return impl_ && impl_->mod2FtCalibrated();
}

std::string Runtime::mod2FtCalibStatusMessage() const
{
    return guarded(std::string(), [&] {
        return impl_ ? impl_->mod2FtCalibStatusMessage() : std::string(texts::kMod2FtNoRuntime);
    });
}

std::vector<std::string> Runtime::pollStatusMessages()
{
    return guarded(std::vector<std::string>(), [&] {
        return impl_ ? impl_->pollStatusMessages() : std::vector<std::string>();
    });
}

std::vector<AttitudeSourceSample> Runtime::pollAttitudeSourceSamples()
{
    return guarded(std::vector<AttitudeSourceSample>(), [&] {
        return impl_ ? impl_->pollAttitudeSourceSamples() : std::vector<AttitudeSourceSample>();
    });
}

int Runtime::processBytes(const unsigned char* bytes, std::size_t count, std::vector<Frame>* frames)
{
    // Same processing without the sample times; frames is still cleared first by the call below.
    return processBytesWithSampleTimes(bytes, count, frames, nullptr);
}

int Runtime::processBytesWithSampleTimes(const unsigned char* bytes, std::size_t count, std::vector<Frame>* frames,
                                         std::vector<std::uint64_t>* sampleTimesUs)
{
    // Returns before the vectors are touched, so without an implementation they keep their earlier
    // contents.
    if (impl_ == nullptr) {
        return 0;
    }
    // The implementation appends, so clearing here is what makes frames hold the result of this
    // call alone. It also happens when the runtime is not initialised and no frame can follow.
    if (frames != nullptr) {
        frames->clear(); // capacity kept
    }
    if (sampleTimesUs != nullptr) {
        sampleTimesUs->clear();
    }
    return guarded(0, [&] { return impl_->processBytes(bytes, count, frames, sampleTimesUs); });
}

void Runtime::reset()
{
    guarded([&] {
        if (impl_) {
            impl_->reset();
        }
    });
}

} // namespace tavelin_magsensor
