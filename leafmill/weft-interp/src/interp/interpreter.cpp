/*
 * Runs page content operator by operator, keeping the graphics state and telling the device what
 * is shown, clipped and painted. run_content joins a page's streams, run_stream reads operations
 * from bytes, run_operation charges each one to the budget and execute acts on it. Forms come back
 * in through do_xobject, run_form and run_bytes, which replays streams it has already read. These
 * paths share states_, saved and restored in step with the device, and the counters and flags that
 * end a run early. Unless the run is cancelled, states left open by a stream are unwound when it
 * ends.
 */
#include "interp/interpreter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "content/inline_image.hpp"
#include "filters/filter_chain.hpp"
#include "interp/operands.hpp"

namespace weft {

// Reals are accepted and cut towards zero, so 3.9 gives 3.
std::optional<std::int32_t> mcid_value(const PdfObject* value) {
    if (!value) return std::nullopt;
    double number = 0;
    if (const auto* integer = value->as<std::int64_t>()) number = static_cast<double>(*integer);
    else if (const auto* real = value->as<double>()) number = std::trunc(*real);
    else return std::nullopt;
    // Written as a negated test so that a NaN, which fails both comparisons, is refused as well.
    // The check has to come before the cast, which is undefined for values out of range.
    if (!(number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

Interpreter::Interpreter(const RunContext& context, const Matrix& initial_ctm, const Rect& page_bounds)
    : context_(context), device_wants_glyph_text_(context.device.wants_glyph_text()), device_paints_(context.device.paints()),
      pattern_base_(initial_ctm), content_left_(context.settings.limits.content_bytes),
      operators_left_(context.settings.limits.operators),
      jbig2_work_{jbig2_work_bound(effective_decode_limit(context.settings.decode_limit))} {
    // The first state is never popped, as restore stops at one, so state() has something to return
    // from here on.
    GraphicsState initial;
    initial.ctm = initial_ctm;
    initial.clip = page_bounds;
    states_.push_back(std::move(initial));
}

void Interpreter::warn(WarningKind kind, std::string_view details) {
    // The sink may be absent or hold no function; the warning is then dropped.
    if (context_.settings.warning_sink && *context_.settings.warning_sink)
        (*context_.settings.warning_sink)(static_cast<std::uint8_t>(kind), details);
}

// Takes a single stream or an array of them. Items that are not streams, and streams that fail to
// decode, are skipped and the rest still runs.
void Interpreter::run_content(const ObjectRef& contents, const ObjectRef& resources) {
    const auto resolved = resolve(context_.source, contents);
    if (!resolved) return;
    std::vector<ObjectRef> streams;
    if (resolved->as<PdfStream>()) streams.push_back(resolved);
    else if (const auto* array = resolved->as<PdfArray>())
        for (const auto& item : *array) streams.push_back(resolve(context_.source, alias(resolved, item)));
    // The content runs in a state of its own: a clip or matrix it leaves unbalanced ends with it,
    // and whatever is drawn after it starts from the page's initial state.
    save();
    // The streams form one content: state and pending operands pass from each to the next, but
    // only one is held decoded at a time.
    Frame frame{resources, states_.size()};
    // Operands left without an operator at the end of a stream wait here for the next: "1 0 0" in
    // one and "rg" in the following still set a colour.
    std::vector<PdfObject> carried;
    // An object or inline image cut by the end of a stream goes on in the next one: its bytes are
    // read again ahead of that stream, parted from it by white space as between any two streams.
    // One that never closes would be read again with every later stream, work that grows with the
    // square of the content; so the bytes read again may not outgrow the streams read so far (and
    // a fixed allowance), and an object past that hides the rest of the content, as one that never
    // closes does.
    Bytes cut;
    std::uint64_t rereading_left = kCutRereadAllowance;
    for (const auto& stream_ref : streams) {
        const auto* stream = stream_ref ? stream_ref->as<PdfStream>() : nullptr;
        if (!stream || halted()) continue;
        // Checked before decoding, so the subtraction below cannot wrap round.
        if (cut.size() > rereading_left) break;
        const auto data = decode_content(*stream);
        if (!data) continue;
        // With 100 bytes cut and a new stream of 500, the budget falls by 100 and rises by 500, a
        // gain of 400.
        rereading_left = rereading_left - cut.size() + data->size();
        ByteSpan bytes = *data;
        if (!cut.empty()) {
            cut.push_back('\n');
            cut.insert(cut.end(), data->begin(), data->end());
            // From here the offsets run_stream returns count from the start of the joined bytes,
            // not of the new stream.
            bytes = cut;
        }
        const auto unfinished = run_stream(bytes, frame, carried);
        // The remainder is copied into a new buffer before cut is replaced, which matters because
        // bytes may point into cut itself.
        cut = unfinished ? Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(*unfinished), bytes.end()) : Bytes{};
    }
    if (!cut.empty()) warn_unfinished();
    if (cancelled_) return;
    // The floor was taken after the save above, so one less drops that state too: with one state
    // before, the floor is 2 and one state is left.
    restore_to(frame.floor - 1);
}

// Null means the stream gives nothing to run; the warning has been made by then.
std::shared_ptr<const Bytes> Interpreter::decode_content(const PdfStream& stream) {
    const std::uint64_t limit = std::min(context_.settings.decode_limit, content_left_);
    auto decoded = decode_stream_data(stream, limit);
    if (!decoded) {
        // The page's budget is to blame only if it was the tighter limit. With a limit of 100 per
        // stream and 30 left, a stream of 50 spends the budget and ends the content; with 200
        // left, a stream of 150 is merely skipped.
        if (limit < context_.settings.decode_limit && exceeds_decode_limit(decoded.error())) {
            warn(WarningKind::ContentIncomplete, "page content past its decoded-size budget; the rest is dropped");
            budget_spent_ = true;
        } else {
            warn(WarningKind::ContentIncomplete, pdf_error_message(decoded.error()));
        }
        return nullptr;
    }
    content_left_ -= decoded->size();
    return std::make_shared<const Bytes>(std::move(*decoded));
}

// Each form is decoded once, and a failure is kept as null, so that drawing it again neither
// decodes nor warns a second time. The entry holds the form, which keeps the address used as key
// from being reused, and holds the bytes in place, as run_bytes knows a stream by their address.
std::shared_ptr<const Bytes> Interpreter::form_content(const ObjectRef& form) {
    auto [found, added] = forms_.try_emplace(form.get());
    if (added) found->second = {form, decode_content(*form->as<PdfStream>())};
    return found->second.data;
}

void Interpreter::warn_unfinished() { warn(WarningKind::ContentIncomplete, "content stream ends inside an object or inline image"); }

namespace {

// Operations of streams held for a run kept as read, all such streams together: enough for the
// glyph procedures of many fonts, little memory beside the decoded streams themselves.
constexpr std::size_t kMaxKeptOperations = std::size_t{1} << 16;

// Puts the resources of the stream that ran before back once a nested one ends.
struct PutBack {
    ObjectRef& slot;
    ObjectRef value;
    // Done in the destructor so that every way out of the enclosing block puts the value back.
    ~PutBack() { slot = std::move(value); }
};

}  // namespace

// False tells the caller to stop reading. The flag is looked at before each operation, so a cancel
// takes effect between two operations, not within one; relaxed order is enough, as no other data
// is read on the strength of it.
bool Interpreter::run_operation(const ContentOperation& op, Frame& frame) {
    const auto& cancel = context_.settings.cancel_flag;
    if (cancel && cancel->load(std::memory_order_relaxed)) {
        cancelled_ = true;
        return false;
    }
    // Operations of forms and replayed streams count as well, so a small form drawn many times
    // still uses up the budget.
    if (operators_left_ == 0) {
        warn(WarningKind::ContentIncomplete, "page content past its operator budget; the rest is dropped");
        budget_spent_ = true;
        return false;
    }
    --operators_left_;
    execute(op, frame);
    return true;
}

// Returns the offset where an object cut by the end of the data begins, or nothing when the data
// ended cleanly or the run was stopped by run_operation. Operands still waiting for an operator go
// back through carried.
std::optional<std::size_t> Interpreter::run_stream(ByteSpan data, Frame& frame, std::vector<PdfObject>& carried, ReadStream* read) {
    // The resources of the stream that shows a Type 3 glyph serve its procedure when the font
    // has none; nested streams set their own and put the outer ones back.
    const PutBack put_back{current_resources_, std::exchange(current_resources_, frame.resources)};
    content_read_ += data.size();
    ContentReader reader(data);
    reader.carry(std::move(carried));
    ContentOperation op;
    while (!halted()) {
        if (!reader.next(op)) {
            carried = std::move(op.operands);
            break;
        }
        // The count is shared by the streams being kept. Once one operation finds no room, whole
        // turns false and stays so, since a record with a gap could not be replayed.
        if (read && read->whole && kept_operations_ < kMaxKeptOperations) {
            read->operations.push_back(op);
            ++kept_operations_;
        } else if (read) {
            read->whole = false;
        }
        if (!run_operation(op, frame)) return std::nullopt;
    }
    return reader.unfinished_from();
}

// Runs a stream held in memory, recording its operations the first time and replaying them later
// without parsing. The data must stay at its address, which is the key. No state is saved here, so
// the caller has to save if changes to the current state should not last.
void Interpreter::run_bytes(const Bytes& data, const ObjectRef& resources) {
    Frame frame{resources, states_.size()};
    // Lets picture_samples recognise inline images by address. The former value is put back at the
    // end, as held streams may run inside one another.
    const bool outer_held = std::exchange(running_held_stream_, true);
    auto [found, first_run] = read_streams_.try_emplace(data.data());
    // Stays in place while the stream runs, though streams it draws add entries.
    std::shared_ptr<const ReadStream>& kept = found->second;
    // The pointer is copied so that the operations stay alive throughout the loop. An entry that
    // exists but is still null belongs to a stream that is running now or was not kept; it is read
    // afresh without recording.
    if (const auto read = first_run ? nullptr : kept) {
        const PutBack put_back{current_resources_, std::exchange(current_resources_, frame.resources)};
        for (const auto& op : read->operations)
            if (halted() || !run_operation(op, frame)) break;
        // A replay parses nothing, so the warning a fresh reading would give is repeated from the
        // record.
        if (read->unfinished && !halted()) warn_unfinished();
    } else {
        // Read at its first run; one that had too many operations to keep is read every time.
        auto reading = first_run ? std::make_shared<ReadStream>() : nullptr;
        std::vector<PdfObject> carried;
        const bool unfinished = run_stream(data, frame, carried, reading.get()).has_value();
        if (unfinished) warn_unfinished();
        // A record that is dropped gives its operations back to the shared count, leaving room for
        // other streams.
        if (reading) {
            reading->unfinished = unfinished;
            // Kept only when read whole: a run that stopped part way runs nothing more anyway.
            if (reading->whole && !halted()) kept = std::move(reading);
            else kept_operations_ -= reading->operations.size();
        }
    }
    running_held_stream_ = outer_held;
    if (cancelled_) return;
    // Drops the states the stream saved and did not restore, but none of those the caller had.
    restore_to(frame.floor);
}

// Draws a form in a state of its own, opening in turn the state, the clip and the group, and
// closing them in the opposite order. Placement is applied after the form's own matrix and before
// the current one.
void Interpreter::run_form(const ObjectRef& form_ref, const ObjectRef& parent_resources, const Matrix& placement) {
    const auto form = resolve(context_.source, form_ref);
    const auto* stream = form ? form->as<PdfStream>() : nullptr;
    if (!stream || halted()) return;
    // Compares resolved objects, so a form that reaches itself through other forms is caught
    // whatever names are used on the way.
    if (form_depth_ >= kMaxFormDepth || std::find(active_forms_.begin(), active_forms_.end(), form.get()) != active_forms_.end()) {
        warn(WarningKind::LimitReached, "form XObjects nested too deeply or in a cycle");
        return;
    }
    // Decoded before the save, so that a failure returns with nothing to undo.
    const auto data = form_content(form);
    if (!data) return;
    save();
    Matrix form_matrix;
    // A matrix that does not have six numbers is ignored and leaves the identity.
    if (const auto m = number_array(context_.source, entry(context_.source, form, "Matrix")); m && m->size() == 6)
        form_matrix = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
    concat_ctm(concat(form_matrix, placement));
    const auto bbox = rect_value(context_.source, entry(context_.source, form, "BBox"));
    if (bbox) {
        // The box is given in the form's own space, so it can be transformed only now that the
        // form's matrix is part of the state.
        const Path page_path = transform_path(rectangle_path(*bbox), state().ctm);
        if (const auto bounds = outline_bounds(page_path)) state().clip = intersect(state().clip, *bounds);
        context_.device.push_clip_bounds(page_path);
        if (device_paints_) context_.device.clip_path(page_path, false);
    }
    // Begun after the save, so that the alpha, blend mode and mask it resets come back with the
    // restore.
    const bool group = device_paints_ && begin_transparency_group(form);
    auto resources = entry(context_.source, form, "Resources");
    // A form without resources of its own uses those of the content that draws it.
    if (!dictionary_of(resources.get())) resources = parent_resources;
    active_forms_.push_back(form.get());
    ++form_depth_;
    // Patterns used inside the form are placed relative to its matrix, not to that of the
    // surrounding content.
    const Matrix outer_base = std::exchange(pattern_base_, state().ctm);
    run_bytes(*data, resources);
    pattern_base_ = outer_base;
    if (group) context_.device.end_group();
    --form_depth_;
    active_forms_.pop_back();
    // After a cancel the states and clips are left open, as nothing more is drawn.
    if (cancelled_) return;
    // This push is not listed in the state's clips, so restore would not pop it.
    if (bbox) context_.device.pop_clip_bounds();
    restore();
}

// The copy starts with an empty list of clips, so each state lists only its own pushes; with the
// list copied, restore would pop the outer clips a second time.
void Interpreter::save() {
    GraphicsState copy = state();
    copy.clips.clear();
    states_.push_back(std::move(copy));
    context_.device.save_state();
}

// Past the depth limit a q is counted instead of carried out, so that its Q can be matched. After
// two ignored ones, the next two Q only lower the count and the third restores. The warning is
// given once.
void Interpreter::save_operator(Frame& frame) {
    if (states_.size() < context_.settings.limits.save_depth) {
        save();
        return;
    }
    ++frame.ignored_saves;
    if (save_limit_reported_) return;
    save_limit_reported_ = true;
    warn(WarningKind::LimitReached, "graphics states nested too deeply; deeper q ignored");
}

// The floor keeps a stream from restoring states saved outside it, so surplus Q operators do
// nothing.
void Interpreter::restore_operator(Frame& frame) {
    if (frame.ignored_saves > 0) --frame.ignored_saves;
    else if (states_.size() > frame.floor) restore();
}

void Interpreter::restore() {
    if (states_.size() <= 1) return;
    const auto& clips = state().clips;
    // Undone last to first, before the device drops its own state. An entry that is false stands
    // for a clip that never reached push_clip_bounds.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it)
        if (*it) context_.device.pop_clip_bounds();
    context_.device.restore_state();
    states_.pop_back();
}

void Interpreter::restore_to(std::size_t depth) {
    while (states_.size() > depth && states_.size() > 1) restore();
}

void Interpreter::concat_ctm(const Matrix& m) { state().ctm = concat(m, state().ctm); }

// Takes a path in page space, as the clip box kept in the state is.
void Interpreter::set_clip(const Path& page_path, bool even_odd) {
    // A painting device clips by the path itself: a path whose box holds the clip may still cut it.
    if (device_paints_) context_.device.clip_path(page_path, even_odd);
    const auto bounds = outline_bounds(page_path);
    // A path without bounds encloses nothing, so the clip shrinks to a box of no size at its own
    // corner and later intersections stay empty.
    if (!bounds) {
        state().clip = Rect{state().clip.x0, state().clip.y0, state().clip.x0, state().clip.y0};
        state().clips.push_back(false);
        return;
    }
    // With a clip from 0 to 600 each way, a box from 0 to 700 changes nothing and is listed as
    // false; one from 0 to 300 is pushed and becomes the new clip.
    if (contains(*bounds, state().clip)) {
        state().clips.push_back(false);
        return;
    }
    context_.device.push_clip_bounds(page_path);
    state().clips.push_back(true);
    state().clip = intersect(state().clip, *bounds);
}

// Reports the bounds and paints the path as two separate steps, since a device may want either
// without the other. It finishes with end_path even when nothing is shown, so a hidden path still
// clips and is still cleared.
void Interpreter::paint_path(bool fill, bool stroke, bool close, bool even_odd) {
    if (close && !path_.empty()) path_.push_back({PathVerb::Close, {}});
    if (visible() && !path_.empty() && context_.device.wants_graphic_bounds()) {
        if (fill) {
            const auto box = control_bounds(path_);
            // True when exactly one side has no extent: a rectangle 100 by 0 is thin, a single
            // point and a box 100 by 50 are not. Such a fill encloses no area, so quads made from
            // it are recorded in place of the path.
            const bool thin = box && ((box->x1 == box->x0) != (box->y1 == box->y0));
            if (thin) context_.device.record_path_bounds(thin_path_quads(transform_path(path_, state().ctm)), Matrix{});
            else context_.device.record_path_bounds(path_, state().ctm);
        }
        if (stroke) context_.device.record_path_bounds(stroke_outline(path_, state().line.width), state().ctm);
    }
    // The test order matters: waiting tiles are drawn only once it is certain that this path may
    // paint, and a false result from them skips the painting.
    if (visible() && !path_.empty() && device_paints_ && draw_pending_tiles()) {
        const auto& gs = state();
        if (fill)
            if (const auto paint = paint_of(gs.fill, gs.fill_alpha)) context_.device.fill_path(path_, gs.ctm, even_odd, *paint);
        if (stroke)
            if (const auto paint = paint_of(gs.stroke, gs.stroke_alpha)) context_.device.stroke_path(path_, gs.ctm, gs.line, *paint);
    }
    end_path();
}

// A clip asked for by W takes effect here, after the path was painted, so it does not cut that
// same painting. On an empty path the request is dropped.
void Interpreter::end_path() {
    if (pending_clip_even_odd_ && !path_.empty()) set_clip(transform_path(path_, state().ctm), *pending_clip_even_odd_);
    pending_clip_even_odd_.reset();
    path_.clear();
}

void Interpreter::begin_marked_content(const ContentOperation& op, const Frame& frame, bool with_properties) {
    // With properties the tag is the operand before the last, otherwise the last.
    const std::size_t tag_index = with_properties ? 1 : 0;
    const auto* tag = last_operand<PdfName>(op.operands, tag_index);
    bool hidden = false;
    if (tag) {
        PropertyList properties{&context_.source, nullptr};
        std::optional<std::int32_t> mcid;
        // Keeps the entry as written, together with the dictionary it came from, because the
        // visibility check is given the reference itself and not only what it resolves to.
        const PdfObject* raw_group = nullptr;
        ObjectRef group_holder;
        if (with_properties && !op.operands.empty()) {
            const auto& operand = op.operands.back();
            if (operand.as<PdfDictionary>()) {
                properties.dictionary = std::make_shared<const PdfObject>(operand);
                // The number is read here for a dictionary written in the content. For a named one
                // mcid stays empty and the device gets the property list alone.
                mcid = mcid_value(properties.get("MCID").get());
            } else if (const auto* name = operand.as<PdfName>()) {
                const auto dict = entry(context_.source, frame.resources, "Properties");
                if (const auto* d = dictionary_of(dict.get()); d && d->get(as_text(name->bytes))) {
                    raw_group = d->get(as_text(name->bytes));
                    group_holder = dict;
                    properties.dictionary = resolve(context_.source, alias(dict, *raw_group));
                }
            }
        }
        if (as_text(tag->bytes) == "OC" && properties.dictionary) {
            hidden = raw_group ? !optional_content_visible(context_.source, context_.optional_content, group_holder, *raw_group)
                               : !optional_content_visible(context_.source, context_.optional_content, properties.dictionary, *properties.dictionary);
        }
        context_.device.begin_marked_content(tag->bytes, mcid, properties.dictionary ? &properties : nullptr);
    }
    // Pushed even without a tag or when visible, so that each end removes the entry of its own
    // beginning. The sum counts hidden levels, and content nested in a hidden one stays hidden.
    hidden_stack_.push_back(hidden);
    hidden_count_ += hidden;
}

void Interpreter::end_marked_content() {
    // An end without a beginning leaves the count untouched.
    if (!hidden_stack_.empty()) {
        hidden_count_ -= hidden_stack_.back();
        hidden_stack_.pop_back();
    }
    context_.device.end_marked_content();
}

void Interpreter::image_bounds(std::uint32_t width, std::uint32_t height) {
    if (!visible() || width == 0 || height == 0) return;
    // Maps pixels counted down from the top left onto the unit square, whose y goes up. For 200 by
    // 100, pixel corner (0, 0) lands on (0, 1) and (200, 100) on (1, 0).
    const Matrix unit{1.0 / width, 0, 0, -1.0 / height, 0, 1};
    context_.device.record_image_bounds(width, height, concat(unit, state().ctm));
}

// The name is looked up in the frame's resources, and the raw entry is kept because its reference
// gives the key under which a decoded image is remembered.
void Interpreter::do_xobject(const ContentOperation& op, const Frame& frame) {
    const auto* name = last_operand<PdfName>(op.operands);
    if (!name) return;
    const auto xobjects = entry(context_.source, frame.resources, "XObject");
    const auto* dict = dictionary_of(xobjects.get());
    const auto* raw = dict ? dict->get(as_text(name->bytes)) : nullptr;
    const auto xobject = raw ? resolve(context_.source, alias(xobjects, *raw)) : nullptr;
    if (!xobject || !xobject->as<PdfStream>()) {
        warn(WarningKind::ResourceMissing, "XObject not found");
        return;
    }
    const auto* oc = xobject->as<PdfStream>()->dict.get("OC");
    const bool hidden = oc && !optional_content_visible(context_.source, context_.optional_content, xobject, *oc);
    const auto subtype = name_text(entry(context_.source, xobject, "Subtype").get());
    if (subtype == "Image") {
        if (hidden) return;
        const auto width = number_value(entry(context_.source, xobject, "Width").get()).value_or(0);
        const auto height = number_value(entry(context_.source, xobject, "Height").get()).value_or(0);
        // The range is checked while the sides are still doubles, so the casts are defined. Bounds
        // are recorded whether or not the device paints.
        if (width >= 1 && height >= 1 && width <= 4294967295.0 && height <= 4294967295.0)
            image_bounds(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        if (device_paints_ && visible()) {
            paint_image(xobject, xobject->as<PdfStream>()->raw_data(), object_key(alias(xobjects, *raw)), frame.resources);
        }
    } else if (subtype == "Form") {
        // Hidden forms still run, so that their marked content stays balanced; they draw nothing.
        hidden_count_ += hidden;
        run_form(xobject, frame.resources, Matrix{});
        hidden_count_ -= hidden;
    }
}

void Interpreter::inline_image(const ContentOperation& op, const Frame& frame) {
    // Either spelling of the keys is accepted, since the dictionary is still as written here;
    // paint_inline_image spells it out for the painting path.
    const auto* width = inline_image_entry(op.inline_image, "Width", "W");
    const auto* height = inline_image_entry(op.inline_image, "Height", "H");
    const auto w = integer_of(width);
    const auto h = integer_of(height);
    if (w && h && *w >= 1 && *h >= 1 && *w <= 0xFFFFFFFF && *h <= 0xFFFFFFFF)
        image_bounds(static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h));
    if (device_paints_ && visible()) paint_inline_image(op, frame.resources);
}

void Interpreter::shading(const ContentOperation& op, const Frame& frame) {
    if (!visible()) return;
    // A shading covers the whole clip, so the clip's box is what is recorded. It is already in
    // page space, hence the identity matrix.
    context_.device.record_path_bounds(rectangle_path(state().clip), Matrix{});
    if (!device_paints_) return;
    // The name operand is used without a check because execute calls this only when there is one.
    const auto dict = entry(context_.source, entry(context_.source, frame.resources, "Shading"), as_text(last_operand<PdfName>(op.operands)->bytes));
    const auto shading = load_shading(context_.source, colors(), dict, frame.resources, context_.settings.decode_limit);
    if (!shading) return;
    const Matrix& ctm = state().ctm;
    // With a box of its own the shading is confined to it, turned by the current matrix; otherwise
    // it covers the clip box.
    paint_shading(*shading, ctm, shading->bbox ? transform_path(rectangle_path(*shading->bbox), ctm) : rectangle_path(state().clip));
}

void Interpreter::graphics_state_dictionary(const ContentOperation& op, const Frame& frame) {
    const auto* name = last_operand<PdfName>(op.operands);
    if (!name) return;
    const auto states = entry(context_.source, frame.resources, "ExtGState");
    const auto dict = entry(context_.source, states, as_text(name->bytes));
    if (!dictionary_of(dict.get())) return;
    if (const auto width = number_value(entry(context_.source, dict, "LW").get())) state().line.width = *width;
    // Entries that only matter to painting are left alone for a device that does not paint.
    if (device_paints_) graphics_state_paint_entries(dict);
    const auto font = entry(context_.source, dict, "Font");
    // The array holds a font and a size, like the operands of Tf, and goes through the same
    // set_font.
    if (const auto* array = font ? font->as<PdfArray>() : nullptr; array && array->size() == 2) {
        const auto size = number_value(resolve(context_.source, alias(font, (*array)[1])).get());
        if (size) set_font(font, (*array)[0], *size);
    }
}

// The first letter picks the case and the full name is then compared, so an unknown operator falls
// through without effect. An operator whose operands are missing or of the wrong kind is ignored
// too. Path points are stored untransformed, and the matrix in force when the path is painted or
// clipped applies to them all. Text operators leave the switch and are handled after it.
void Interpreter::execute(const ContentOperation& op, Frame& frame) {
    const auto& o = op.operands;
    const std::string_view name = op.op;
    if (name.empty()) return;
    switch (name[0]) {
        case 'q':
            if (name == "q") save_operator(frame);
            return;
        case 'Q':
            if (name == "Q") restore_operator(frame);
            return;
        case 'c':
            if (name == "cs") {
                set_color_space(op, frame, false);
            } else if (name == "cm") {
                if (const auto n = last_numbers<6>(o)) concat_ctm({(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]});
            } else if (name == "c") {
                if (const auto n = last_numbers<6>(o)) {
                    path_.push_back({PathVerb::CubicTo, {Point{(*n)[0], (*n)[1]}, Point{(*n)[2], (*n)[3]}, Point{(*n)[4], (*n)[5]}}});
                    path_current_ = {(*n)[4], (*n)[5]};
                }
            }
            return;
        case 'm':
            if (name == "m")
                if (const auto n = last_numbers<2>(o)) {
                    path_current_ = path_start_ = {(*n)[0], (*n)[1]};
                    path_.push_back({PathVerb::MoveTo, {path_current_}});
                }
            return;
        case 'l':
            if (name == "l")
                if (const auto n = last_numbers<2>(o)) {
                    path_current_ = {(*n)[0], (*n)[1]};
                    path_.push_back({PathVerb::LineTo, {path_current_}});
                }
            return;
        case 'v':
            if (name == "v")
                if (const auto n = last_numbers<4>(o)) {
                    // The current point serves as the first control point, which is why each path
                    // operator keeps path_current_ up to date.
                    path_.push_back({PathVerb::CubicTo, {path_current_, Point{(*n)[0], (*n)[1]}, Point{(*n)[2], (*n)[3]}}});
                    path_current_ = {(*n)[2], (*n)[3]};
                }
            return;
        case 'y':
            if (name == "y")
                if (const auto n = last_numbers<4>(o)) {
                    // The end point doubles as the second control point.
                    path_.push_back({PathVerb::CubicTo, {Point{(*n)[0], (*n)[1]}, Point{(*n)[2], (*n)[3]}, Point{(*n)[2], (*n)[3]}}});
                    path_current_ = {(*n)[2], (*n)[3]};
                }
            return;
        case 'h':
            if (name == "h" && !path_.empty()) {
                path_.push_back({PathVerb::Close, {}});
                // After closing, drawing goes on from where the subpath began.
                path_current_ = path_start_;
            }
            return;
        case 'r':
            if (name == "rg") set_device_color(o, device_rgb(), false);
            else if (name == "re")
                if (const auto n = last_numbers<4>(o)) {
                    // Operands 10 20 30 40 give the corners (10, 20), (40, 20), (40, 60) and (10,
                    // 60). Width and height may be negative, which only reverses the direction.
                    const double x = (*n)[0], y = (*n)[1], w = (*n)[2], h = (*n)[3];
                    path_.push_back({PathVerb::MoveTo, {Point{x, y}}});
                    path_.push_back({PathVerb::LineTo, {Point{x + w, y}}});
                    path_.push_back({PathVerb::LineTo, {Point{x + w, y + h}}});
                    path_.push_back({PathVerb::LineTo, {Point{x, y + h}}});
                    path_.push_back({PathVerb::Close, {}});
                    path_current_ = path_start_ = {x, y};
                }
            return;
        case 'S':
            if (name == "S") paint_path(false, true, false);
            else if (name == "SC" || name == "SCN") set_color_components(o, true);
            return;
        case 's':
            if (name == "s") paint_path(false, true, true);
            else if (name == "sh" && last_operand<PdfName>(o)) shading(op, frame);
            else if (name == "sc" || name == "scn") set_color_components(o, false);
            return;
        case 'f':
        case 'F':
            if (name == "f" || name == "F" || name == "f*") paint_path(true, false, false, name == "f*");
            return;
        case 'B':
            if (name == "B" || name == "B*") paint_path(true, true, false, name == "B*");
            else if (name == "BT") begin_text();
            else if (name == "BMC") begin_marked_content(op, frame, false);
            else if (name == "BDC") begin_marked_content(op, frame, true);
            else if (name == "BI") inline_image(op, frame);
            return;
        case 'b':
            if (name == "b" || name == "b*") paint_path(true, true, true, name == "b*");
            return;
        case 'n':
            if (name == "n") end_path();
            return;
        case 'W':
            // Only noted here; the clip is set by end_path once the operator that ends the path
            // has run.
            if (name == "W") pending_clip_even_odd_ = false;
            else if (name == "W*") pending_clip_even_odd_ = true;
            return;
        case 'w':
            if (name == "w")
                if (const auto n = last_numbers<1>(o)) state().line.width = (*n)[0];
            return;
        case 'g':
            if (name == "gs") graphics_state_dictionary(op, frame);
            else if (name == "g") set_device_color(o, device_gray(), false);
            return;
        case 'G':
            if (name == "G") set_device_color(o, device_gray(), true);
            return;
        case 'k':
            if (name == "k") set_device_color(o, device_cmyk(), false);
            return;
        case 'K':
            if (name == "K") set_device_color(o, device_cmyk(), true);
            return;
        case 'J':
            // Values outside 0 to 2 leave the cap as it was, so the cast sees only those numbers.
            if (name == "J")
                if (const auto n = last_numbers<1>(o); n && (*n)[0] >= 0 && (*n)[0] <= 2) state().line.cap = static_cast<LineCap>((*n)[0]);
            return;
        case 'j':
            if (name == "j")
                if (const auto n = last_numbers<1>(o); n && (*n)[0] >= 0 && (*n)[0] <= 2) state().line.join = static_cast<LineJoin>((*n)[0]);
            return;
        case 'M':
            if (name == "M")
                if (const auto n = last_numbers<1>(o)) state().line.miter_limit = (*n)[0];
            return;
        case 'd':
            // The d1 operator marks the top entry of type3_uncoloured_; with no entry there it
            // does nothing.
            if (name == "d") set_dash(o);
            else if (name == "d1" && !type3_uncoloured_.empty()) type3_uncoloured_.back() = true;
            return;
        case 'D':
            if (name == "Do") do_xobject(op, frame);
            return;
        case 'E':
            if (name == "ET") end_text();
            else if (name == "EMC") end_marked_content();
            return;
        case 'C':
            if (name == "CS") set_color_space(op, frame, true);
            return;
        case 'R':
            if (name == "RG") set_device_color(o, device_rgb(), true);
            return;
        case 'T':
            break;
        case '\'':
        case '"':
            break;
        default:
            return;
    }
    // Text operators; those named "T" and a letter are told apart by the letter alone.
    auto& text = state().text;
    const char text_op = name.size() == 2 && name[0] == 'T' ? name[1] : '\0';
    if (text_op == 'f') {
        const auto* font_name = last_operand<PdfName>(o, 1);
        const auto size = last_numbers<1>(o);
        if (!font_name || !size) return;
        const std::string_view wanted = as_text(font_name->bytes);
        auto& named = last_named_font_;
        // Repeated Tf operators for one font skip the lookup. The resources are part of the test
        // because the same name can mean another font in a nested form.
        if (!named || named->resources != frame.resources || named->name != wanted) {
            const auto fonts = entry(context_.source, frame.resources, "Font");
            const auto* dict = dictionary_of(fonts.get());
            const auto* raw = dict ? dict->get(wanted) : nullptr;
            if (!raw || !dictionary_of(resolve(context_.source, alias(fonts, *raw)).get())) {
                // Text in a font the resources lack is still text: show it in a standard font.
                warn(WarningKind::ResourceMissing, "font not found");
                // The remembered font is left as it was, so the missing name is looked up, and
                // warned about, each time it is used.
                set_missing_font((*size)[0]);
                return;
            }
            // The entry is a pointer into the fonts dictionary, which is stored beside it to keep
            // it alive.
            named = NamedFont{frame.resources, std::string(wanted), fonts, raw};
        }
        set_font(named->fonts, *named->entry, (*size)[0]);
    } else if (text_op == 'j') {
        if (const auto* s = last_operand<PdfString>(o)) show_text(*s);
    } else if (text_op == 'J') {
        if (const auto* a = last_operand<PdfArray>(o)) show_text_array(*a);
    } else if (name == "'") {
        // Without a string the line does not advance either.
        if (const auto* s = last_operand<PdfString>(o)) {
            next_line();
            show_text(*s);
        }
    } else if (name == "\"") {
        const auto* s = last_operand<PdfString>(o);
        // The two numbers stand before the string, so the range leaves out the last operand: 2 1
        // (Hi) sets word spacing 2 and character spacing 1. Unless both numbers and the string are
        // there, nothing changes.
        const auto n = o.size() >= 3 ? last_numbers<2>(std::vector<PdfObject>(o.end() - 3, o.end() - 1)) : std::nullopt;
        if (s && n) {
            text.word_spacing = (*n)[0];
            text.char_spacing = (*n)[1];
            next_line();
            show_text(*s);
        }
    } else if (text_op == 'd') {
        if (const auto n = last_numbers<2>(o)) move_text((*n)[0], (*n)[1]);
    } else if (text_op == 'D') {
        if (const auto n = last_numbers<2>(o)) {
            // Operands 0 -14 move down by 14 and set the leading to 14, so that the next line
            // operators go on by the same step.
            text.leading = -(*n)[1];
            move_text((*n)[0], (*n)[1]);
        }
    } else if (text_op == 'm') {
        // Replaces both matrices outright instead of multiplying, so earlier moves no longer
        // count.
        if (const auto n = last_numbers<6>(o)) text_matrix_ = line_matrix_ = {(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]};
    } else if (text_op == '*') {
        next_line();
    } else if (text_op == 'c') {
        if (const auto n = last_numbers<1>(o)) text.char_spacing = (*n)[0];
    } else if (text_op == 'w') {
        if (const auto n = last_numbers<1>(o)) text.word_spacing = (*n)[0];
    } else if (text_op == 'z') {
        // Given as a percentage and kept as a factor: 50 becomes 0.5.
        if (const auto n = last_numbers<1>(o)) text.horizontal_scale = (*n)[0] / 100;
    } else if (text_op == 'L') {
        if (const auto n = last_numbers<1>(o)) text.leading = (*n)[0];
    } else if (text_op == 's') {
        if (const auto n = last_numbers<1>(o)) text.rise = (*n)[0];
    } else if (text_op == 'r') {
        // A mode outside 0 to 7 is ignored and the former one stays.
        if (const auto n = last_numbers<1>(o); n && (*n)[0] >= 0 && (*n)[0] <= 7) text.render_mode = static_cast<int>((*n)[0]);
    }
}

}  // namespace weft
