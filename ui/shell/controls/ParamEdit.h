#pragma once

namespace rev::ui
{
class Model;

/** The undo step that a parameter control's gesture holds open: opened with beginParamEdit on the
    gesture's first effective movement and closed with endParamEdit on the same part and parameter
    however the gesture ends: mouse-up, a press that arrives while it is still open (its mouse-up
    was lost), or the control going away mid-drag. The model outlives the controls that hold it.
    Message thread only. */
class ParamEdit
{
public:
    ParamEdit() = default;
    ~ParamEdit() { close(); }
    ParamEdit (const ParamEdit&) = delete;
    ParamEdit& operator= (const ParamEdit&) = delete;

    /** Opens the step unless one is open already. */
    void open (Model& model, int stem, int param);

    /** Closes the open step; nothing when none is open. */
    void close();

    bool isOpen() const noexcept { return model != nullptr; }

private:
    Model* model = nullptr;
    int stem = 0;
    int param = 0;
};
} // namespace rev::ui
