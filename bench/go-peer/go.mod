module portal/bench/go-peer

go 1.19
