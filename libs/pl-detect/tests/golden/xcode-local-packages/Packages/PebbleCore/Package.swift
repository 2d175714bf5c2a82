// swift-tools-version: 5.10
import PackageDescription

let package = Package(
    name: "PebbleCore",
    platforms: [.macOS(.v14)],
    products: [
        .library(name: "PebbleCore", targets: ["PebbleCore"]),
    ],
    targets: [
        .target(name: "PebbleCore"),
        .testTarget(name: "PebbleCoreTests", dependencies: ["PebbleCore"]),
    ]
)
