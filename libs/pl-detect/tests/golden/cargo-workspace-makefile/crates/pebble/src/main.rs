fn main() {
    pebble_core::run();
}
