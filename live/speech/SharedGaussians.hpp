// The tied-mixture model's Gaussians scored once per frame for every search over the same frames.
//
// Each search over a turn (the loop, the answers, the commands, and those made where a decision hangs
// on them) scores the same frames again, and the Gaussians' top scores are most of that time. The top
// densities of a codebook in a frame do not depend on the search: only which codebooks are active and
// the normalisation over them do. So a decoder's frames keep their codebooks' top densities, and each
// search normalises them over its own active codebooks and senones as pocketsphinx does, giving the
// same senone scores, but where two densities tie at the edge of those kept: the library then keeps the
// one its previous frame kept, and the frame's first search here decides for the others.
#pragma once

struct ps_decoder_s;

namespace vellorin {

// Makes `ps` keep its Gaussians' top scores from search to search over the same frames. False, and the
// decoder left as it was, where its acoustic model is not the library's phonetically-tied one this
// scorer reproduces (another model type, or a library whose inner layout differs).
bool shareGaussianScores(ps_decoder_s* ps);

// While on, every frame shared so is also scored by the library itself, whose scores are then used, and
// the senone scores that differ are counted: a check that the two agree.
void checkGaussianScores(bool on);
struct GaussianCheck {
    long frames = 0, differing = 0;
};
GaussianCheck gaussianScoresChecked();

} // namespace vellorin
