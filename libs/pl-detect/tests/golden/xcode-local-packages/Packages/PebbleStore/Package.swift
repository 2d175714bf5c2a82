// swift-tools-version: 5.10
import PackageDescription

let package = Package(
    name: "PebbleStore",
    platforms: [.macOS(.v14)],
    products: [
        .library(name: "PebbleStore", targets: ["PebbleStore"]),
    ],
    targets: [
        .target(name: "PebbleStore"),
        .testTarget(name: "PebbleStoreTests", dependencies: ["PebbleStore"]),
    ]
)
