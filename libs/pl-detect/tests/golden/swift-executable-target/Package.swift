let package = Package(
    name: "runner",
    targets: [
        .executableTarget(
            name: "run[1]"
        ),
    ]
)
