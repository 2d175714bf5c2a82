// swift-tools-version: 5.10
import PackageDescription

let package = Package(
    name: "PebbleUI",
    platforms: [.macOS(.v14)],
    products: [
        .library(name: "PebbleUI", targets: ["PebbleUI"]),
    ],
    targets: [
        .target(name: "PebbleUI"),
        .testTarget(name: "PebbleUITests", dependencies: ["PebbleUI"]),
    ]
)
