// Loading a game file as a picture: the file service finds and reads it, the codecs decode it.
#include "graphics/commands/load_image.h"

#include "archive/file_service.h"
#include "base/sjis.h"
#include "core/errors.h"

namespace kv::image {

bool load_image(std::string_view name, Picture& out, std::vector<GifFrame>* frames) {
    FileLocation loc;
    std::string found;
    const int r = resolve_media_name(loc, name, kMediaImage, found);
    if (r == 1) {
        // The 1 x 1 picture stands in; a misspelt name should still be easy to find.
        if (!name.empty()) noteProblem("image [" + sjis::to_utf8(name) + "] not found; a 1 x 1 picture stands in");
        make_empty(out);
        return true;
    }
    if (r != 0) return false;
    if (load_file(loc, found) != kLoadOk) return false;
    // A reload decodes into the buffer the picture already has when it is large enough.
    Status s = decode(loc.data, loc.type, out, frames);
    loc.data.clear();
    loc.data.shrink_to_fit();
    if (!s.ok()) {
        report(s, found);
        return false;
    }
    return true;
}

}  // namespace kv::image
