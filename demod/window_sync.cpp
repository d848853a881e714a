// Window synchroniser: hill-climbs the frame alignment on the mark/space contrast.
#include "demod/stages.h"

namespace fsk {

void WindowSynchroniser::rearm(ToneRecords& records) {
    lst_adj = 1;
    gradient_step = INITIAL_STEP;
    gradient_iter = 0;
    sign_changes = 0;
    records.mrkn = 0;
    records.spcn = 0;
}

void WindowSynchroniser::windowSync(ToneRecords& records) {
    records.mrkn = 0;
    records.spcn = 0;

    double metric = 0.0;
    for (int i = 0; i < TONE_RECORDS; ++i) {
        metric += (records.spce[i] - records.spcep[i]) + (records.mrke[i] - records.mrkep[i]);
    }

    if (lst_adj == 0) {
        return;  // frozen until the carrier is lost and found again
    }
    if (gradient_iter <= 0) {
        lst_metric = metric;
        adj = INITIAL_STEP;
        lst_adj = INITIAL_STEP;
        ++gradient_iter;
        return;
    }

    const double g = (metric - lst_metric) / lst_adj;
    lst_metric = metric;
    int32_t step = gradient_step;
    // The fall test rounds through single precision, so a tiny fall counts as none.
    const float change = static_cast<float>(static_cast<double>(static_cast<float>(lst_adj)) * g);
    if (change < 0.0f) {
        if (step > 32) {
            step >>= 1;
        } else {
            step -= 10;
            if (step < 10) {
                step = 10;
            }
        }
        gradient_step = step;
        ++sign_changes;
        if (sign_changes > 6) {
            gradient_step = 0;
            step = 0;
        }
    }
    adj = g > 0 ? step : -step;
    lst_adj = adj;
}

}  // namespace fsk
