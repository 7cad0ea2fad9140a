#pragma once

#include "native/src/model/ModelFile.h"

#include <complex>
#include <vector>

namespace rvb::testing
{
/** The band-split transformer computed plainly, in double precision, straight from a model's
    tensors in their stored layouts: an independent check of the ggml graph and of the weight
    layouts that the runner uploads. */
class NetReference
{
public:
    explicit NetReference (const ModelFile& model);

    /** Strength conditioning, as the runner's setPosition. */
    void setPosition (double position);

    /** The masks of one window from its two spectra (1025 bins x frames, frame fastest): per
        estimator, per band, per frame, four values per bin of the band. */
    std::vector<std::vector<std::vector<std::vector<double>>>> masks (const std::complex<float>* left, const std::complex<float>* right) const;

    int frames = 0;

private:
    using Vector = std::vector<double>;
    Vector rmsNorm (const Vector& x, const float* weight) const;
    void transformer (int index, std::vector<Vector>& sequence) const;

    const ModelFile& model;
    int depth = 0, heads = 0, headWidth = 0, estimators = 0;
    bool conditioned = false;
    struct Band
    {
        int group, index, firstBin, bins;
    };
    std::vector<Band> bands;
    std::vector<int> groupCounts;
    std::vector<Vector> scale, shift;
};
} // namespace rvb::testing
