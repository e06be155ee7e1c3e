/*
 * Passes each Windows call unchanged to an inner Windows object that the wrapper owns. A derived
 * class overrides only the calls it changes and inherits forwarding for all the others. Each
 * method here returns what the inner call returns and keeps the same arguments in the same order.
 * The inner object is protected, so an override can still call the backend before or after its own
 * work.
 */
#pragma once
// A Windows service that hands every call to another one. A wrapper derives from it and
// overrides only what it changes (the recorded-play session; tests that watch what reaches
// the backend), so a call added to Windows later reaches the backend through every wrapper.
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace kv::platform {

class ForwardingWindows : public Windows {
public:
    // Takes ownership of inner. It must not be null, because every call dereferences it without a
    // check.
    explicit ForwardingWindows(std::unique_ptr<Windows> inner) : inner_(std::move(inner)) {}

    bool open(int index, const WindowDesc& desc) override { return inner_->open(index, desc); }
    void close(int index) override { inner_->close(index); }
    // Stays const: calling through the unique_ptr from a const method is allowed for the inner
    // object's const methods.
    bool is_open(int index) const override { return inner_->is_open(index); }
    void set_title(int index, std::string_view utf8) override { inner_->set_title(index, utf8); }
    void set_visible(int index, bool visible) override { inner_->set_visible(index, visible); }
    // The pixel pointer is handed on as it is; nothing is copied at this level.
    void present(int index, const std::uint32_t* bgra, int width, int height, int x, int y) override {
        inner_->present(index, bgra, width, height, x, y);
    }
    // The out-parameters are filled by the inner backend alone, including whatever it leaves in
    // them on failure.
    bool screenshot(int index, std::vector<std::uint32_t>& bgra, int& width, int& height) override {
        return inner_->screenshot(index, bgra, width, height);
    }
    bool client_size(int index, int& width, int& height) override { return inner_->client_size(index, width, height); }
    Rect outer_rect(int index) override { return inner_->outer_rect(index); }
    void set_position(int index, int x, int y) override { inner_->set_position(index, x, y); }
    void set_client_size(int index, int width, int height) override { inner_->set_client_size(index, width, height); }
    void set_resizable(int index, bool resizable) override { inner_->set_resizable(index, resizable); }
    void set_state(int index, WindowState state) override { inner_->set_state(index, state); }
    WindowState state(int index) override { return inner_->state(index); }
    void raise(int index) override { inner_->raise(index); }
    bool set_screen_mode(int index, ScreenMode mode, const DisplayMode& dm) override {
        return inner_->set_screen_mode(index, mode, dm);
    }
    std::vector<Rect> displays() override { return inner_->displays(); }
    int display_of(int index) override { return inner_->display_of(index); }
    std::vector<DisplayMode> display_modes(int display) override { return inner_->display_modes(display); }
    void flash(int index, FlashMode mode) override { inner_->flash(index, mode); }
    bool set_shape(int index, const std::uint8_t* mask, int width, int height) override {
        return inner_->set_shape(index, mask, width, height);
    }
    bool set_drag_test(int index, DragTest test) override { return inner_->set_drag_test(index, test); }
    bool pointer_in_window(int index, int& x, int& y) override { return inner_->pointer_in_window(index, x, y); }
    void warp_pointer(int index, int x, int y) override { inner_->warp_pointer(index, x, y); }
    void show_cursor(bool visible) override { inner_->show_cursor(visible); }
    bool cursor_shown() override { return inner_->cursor_shown(); }
    void set_system_cursor(CursorShape shape) override { inner_->set_system_cursor(shape); }
    bool set_image_cursor(const std::uint32_t* bgra, int width, int height, int hot_x, int hot_y) override {
        return inner_->set_image_cursor(bgra, width, height, hot_x, hot_y);
    }
    int joystick_count() override { return inner_->joystick_count(); }
    bool joystick_state(int j, int& x, int& y, std::uint32_t& buttons) override {
        return inner_->joystick_state(j, x, y, buttons);
    }
    void text_input(int index, bool on, const Rect& area) override { inner_->text_input(index, on, area); }
    bool has_popups() const override { return inner_->has_popups(); }
    bool show_popup(int level, const Rect& where, const std::uint32_t* bgra) override {
        return inner_->show_popup(level, where, bgra);
    }
    void close_popups(int level) override { inner_->close_popups(level); }
    bool has_event() override { return inner_->has_event(); }
    // Events are taken from the inner queue. A wrapper that changes what the engine sees overrides
    // next_event and post_event.
    bool next_event(Event& out) override { return inner_->next_event(out); }
    void post_event(const Event& e) override { inner_->post_event(e); }
    void cursor_position(int& x, int& y) override { inner_->cursor_position(x, y); }
    DesktopInfo desktop() override { return inner_->desktop(); }
    bool activate_instance(std::string_view instance_name) override { return inner_->activate_instance(instance_name); }

protected:
    // Owned backend, destroyed with the wrapper. It is protected so derived overrides can still
    // reach it directly.
    std::unique_ptr<Windows> inner_;
};

}  // namespace kv::platform
