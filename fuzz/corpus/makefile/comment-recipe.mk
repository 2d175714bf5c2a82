x:
	#cargo install cargo-watch
	cargo watch
