// swift-tools-version:5.9
import PackageDescription

let package = Package(
    name: "Tool",
    products: [
        .executable(name: "tool", targets: ["tool"]),
    ],
    targets: [
        .executableTarget(name: "tool"),
    ]
)
