#pragma once
// Owning pointers for the statement tree. Both copy deeply, so a copied tree
// never shares a node with its source.

#include <memory>
#include <utility>

namespace kestro {

// A single-owner box for recursive children (always holds a value once
// constructed; a moved-from box is empty and may only be destroyed or
// assigned to). T may be incomplete where the box is declared.
template <class T>
class Box {
public:
    explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    // Builds the value in its own allocation, with no move of a whole T.
    template <class... A>
    explicit Box(std::in_place_t, A&&... args) : ptr_(std::make_unique<T>(std::forward<A>(args)...)) {}
    Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }
    T* get() { return ptr_.get(); }
    const T* get() const { return ptr_.get(); }

private:
    std::unique_ptr<T> ptr_;
};

// Owns one extension object of interface I and copies it through the
// object's own clone_box(). I must declare
// `virtual std::unique_ptr<I> clone_box() const`.
template <class I>
class CustomBox {
public:
    explicit CustomBox(std::unique_ptr<I> obj) : ptr_(std::move(obj)) {}
    template <class C, class = std::enable_if_t<std::is_base_of_v<I, C>>>
    explicit CustomBox(C obj) : ptr_(std::make_unique<C>(std::move(obj))) {}
    CustomBox(const CustomBox& other) : ptr_(other.ptr_ ? other.ptr_->clone_box() : nullptr) {}
    CustomBox(CustomBox&&) noexcept = default;
    CustomBox& operator=(const CustomBox& other) {
        if (this != &other) ptr_ = other.ptr_ ? other.ptr_->clone_box() : nullptr;
        return *this;
    }
    CustomBox& operator=(CustomBox&&) noexcept = default;
    ~CustomBox() = default;

    I& operator*() { return *ptr_; }
    const I& operator*() const { return *ptr_; }
    I* operator->() { return ptr_.get(); }
    const I* operator->() const { return ptr_.get(); }
    const I* get() const { return ptr_.get(); }

private:
    std::unique_ptr<I> ptr_;
};

}  // namespace kestro
