let package = Package(name: "Kit",
    products: [
        .executable(name: "Foo Bar", targets: ["FooBar"]),
        .executable(name: "baz", targets: ["Baz"]),
        .library(name: "KitCore", targets: ["KitCore"]),
    ],
    targets: [.executableTarget(name: "FooBar"), .executableTarget(name: "Baz")]
)
