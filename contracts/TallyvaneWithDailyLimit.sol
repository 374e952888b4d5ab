// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

/// @title TallyvaneWithDailyLimit
/// @notice A multisignature wallet: its owners submit, confirm, revoke and execute wallet
/// transactions; a transaction runs once `required` owners have confirmed it. A plain payment
/// (no call data) may also run with fewer confirmations while it fits under the daily limit.
/// The owner set, the requirement and the daily limit change only through the wallet's own
/// transactions.
contract TallyvaneWithDailyLimit {
    event Confirmation(address indexed sender, uint256 indexed transactionId);
    event Revocation(address indexed sender, uint256 indexed transactionId);
    event Submission(uint256 indexed transactionId);
    event Execution(uint256 indexed transactionId);
    event ExecutionFailure(uint256 indexed transactionId);
    event Deposit(address indexed sender, uint256 value);
    event OwnerAddition(address indexed owner);
    event OwnerRemoval(address indexed owner);
    event RequirementChange(uint256 required);
    event DailyLimitChange(uint256 dailyLimit);

    uint256 public constant MAX_OWNER_COUNT = 50;

    /// Length of one spending window, in seconds of block time.
    uint256 internal constant DAY = 86400;

    struct Transaction {
        address destination;
        uint256 value;
        bytes data;
        bool executed;
    }

    mapping(uint256 => Transaction) public transactions;
    mapping(uint256 => mapping(address => bool)) public confirmations;
    mapping(address => bool) public isOwner;
    address[] public owners;
    uint256 public required;
    uint256 public transactionCount;

    uint256 public dailyLimit;
    uint256 public lastDay;
    uint256 public spentToday;

    modifier onlyWallet() {
        require(msg.sender == address(this));
        _;
    }

    modifier ownerDoesNotExist(address owner) {
        require(!isOwner[owner]);
        _;
    }

    modifier ownerExists(address owner) {
        require(isOwner[owner]);
        _;
    }

    modifier transactionExists(uint256 transactionId) {
        require(transactions[transactionId].destination != address(0));
        _;
    }

    modifier confirmed(uint256 transactionId, address owner) {
        require(confirmations[transactionId][owner]);
        _;
    }

    modifier notConfirmed(uint256 transactionId, address owner) {
        require(!confirmations[transactionId][owner]);
        _;
    }

    modifier notExecuted(uint256 transactionId) {
        require(!transactions[transactionId].executed);
        _;
    }

    modifier notNull(address account) {
        require(account != address(0));
        _;
    }

    modifier validRequirement(uint256 ownerCount, uint256 _required) {
        require(ownerCount <= MAX_OWNER_COUNT && _required <= ownerCount && _required != 0 && ownerCount != 0);
        _;
    }

    /// Accepts plain transfers; a transfer with a value is recorded as a deposit.
    fallback() external payable {
        if (msg.value > 0) {
            emit Deposit(msg.sender, msg.value);
        }
    }

    /// @param _owners the initial owners, in order; none zero, none repeated.
    /// @param _required the number of confirmations a transaction needs.
    /// @param _dailyLimit the amount in wei that may leave the wallet per window without full confirmation.
    constructor(address[] memory _owners, uint256 _required, uint256 _dailyLimit)
        validRequirement(_owners.length, _required)
    {
        for (uint256 i = 0; i < _owners.length; i++) {
            address owner = _owners[i];
            require(owner != address(0) && !isOwner[owner]);
            isOwner[owner] = true;
        }
        owners = _owners;
        required = _required;
        dailyLimit = _dailyLimit;
    }

    // ---- Administration (only through the wallet's own transactions) ----

    function addOwner(address owner)
        public
        onlyWallet
        ownerDoesNotExist(owner)
        notNull(owner)
        validRequirement(owners.length + 1, required)
    {
        isOwner[owner] = true;
        owners.push(owner);
        emit OwnerAddition(owner);
    }

    function removeOwner(address owner) public onlyWallet ownerExists(owner) {
        isOwner[owner] = false;
        uint256 last = owners.length - 1;
        for (uint256 i = 0; i < last; i++) {
            if (owners[i] == owner) {
                owners[i] = owners[last];
                break;
            }
        }
        owners.pop();
        if (required > owners.length) {
            changeRequirement(owners.length);
        }
        emit OwnerRemoval(owner);
    }

    function replaceOwner(address owner, address newOwner)
        public
        onlyWallet
        ownerExists(owner)
        ownerDoesNotExist(newOwner)
        notNull(newOwner)
    {
        for (uint256 i = 0; i < owners.length; i++) {
            if (owners[i] == owner) {
                owners[i] = newOwner;
                break;
            }
        }
        isOwner[owner] = false;
        isOwner[newOwner] = true;
        emit OwnerRemoval(owner);
        emit OwnerAddition(newOwner);
    }

    function changeRequirement(uint256 _required) public onlyWallet validRequirement(owners.length, _required) {
        required = _required;
        emit RequirementChange(_required);
    }

    function changeDailyLimit(uint256 _dailyLimit) public onlyWallet {
        dailyLimit = _dailyLimit;
        emit DailyLimitChange(_dailyLimit);
    }

    // ---- Wallet transactions ----

    /// Records a new wallet transaction and confirms it for the sender, who must be an owner.
    function submitTransaction(address destination, uint256 value, bytes memory data)
        public
        returns (uint256 transactionId)
    {
        transactionId = addTransaction(destination, value, data);
        confirmTransaction(transactionId);
    }

    function confirmTransaction(uint256 transactionId)
        public
        ownerExists(msg.sender)
        transactionExists(transactionId)
        notConfirmed(transactionId, msg.sender)
    {
        confirmations[transactionId][msg.sender] = true;
        emit Confirmation(msg.sender, transactionId);
        executeTransaction(transactionId);
    }

    function revokeConfirmation(uint256 transactionId)
        public
        ownerExists(msg.sender)
        confirmed(transactionId, msg.sender)
        notExecuted(transactionId)
    {
        confirmations[transactionId][msg.sender] = false;
        emit Revocation(msg.sender, transactionId);
    }

    /// Runs a transaction that has enough confirmations, or a plain payment that fits under
    /// the daily limit; does nothing otherwise. A failed call leaves the transaction pending.
    function executeTransaction(uint256 transactionId)
        public
        ownerExists(msg.sender)
        confirmed(transactionId, msg.sender)
        notExecuted(transactionId)
    {
        Transaction storage txn = transactions[transactionId];
        bool fullyConfirmed = isConfirmed(transactionId);
        if (fullyConfirmed || (txn.data.length == 0 && isUnderLimit(txn.value))) {
            txn.executed = true;
            if (!fullyConfirmed) {
                spentToday += txn.value;
            }
            (bool success, ) = txn.destination.call{value: txn.value}(txn.data);
            if (success) {
                emit Execution(transactionId);
            } else {
                emit ExecutionFailure(transactionId);
                txn.executed = false;
                if (!fullyConfirmed) {
                    spentToday -= txn.value;
                }
            }
        }
    }

    function isConfirmed(uint256 transactionId) public view returns (bool) {
        uint256 count = 0;
        for (uint256 i = 0; i < owners.length; i++) {
            if (confirmations[transactionId][owners[i]]) {
                count += 1;
            }
            if (count == required) {
                return true;
            }
        }
        return false;
    }

    function addTransaction(address destination, uint256 value, bytes memory data)
        internal
        notNull(destination)
        returns (uint256 transactionId)
    {
        transactionId = transactionCount;
        transactions[transactionId] = Transaction({
            destination: destination,
            value: value,
            data: data,
            executed: false
        });
        transactionCount += 1;
        emit Submission(transactionId);
    }

    // ---- Daily limit ----

    /// Starts a new window when the current one has ended, then tells whether `amount` fits
    /// beside what was already spent in the window. A sum past 2^256 - 1 does not fit.
    function isUnderLimit(uint256 amount) internal returns (bool) {
        if (block.timestamp > lastDay + DAY) {
            lastDay = block.timestamp;
            spentToday = 0;
        }
        // spentToday + amount > dailyLimit, without the sum (which may not fit in 256 bits).
        if (spentToday > dailyLimit || amount > dailyLimit - spentToday) {
            return false;
        }
        return true;
    }

    /// The amount that may still leave the wallet today under the daily limit.
    function calcMaxWithdraw() public view returns (uint256) {
        if (block.timestamp > lastDay + DAY) {
            return dailyLimit;
        }
        if (spentToday > dailyLimit) {
            return 0;
        }
        return dailyLimit - spentToday;
    }

    // ---- Queries ----

    function getConfirmationCount(uint256 transactionId) public view returns (uint256 count) {
        for (uint256 i = 0; i < owners.length; i++) {
            if (confirmations[transactionId][owners[i]]) {
                count += 1;
            }
        }
    }

    /// The number of transactions that are pending, executed, or both, as the flags select.
    function getTransactionCount(bool pending, bool executed) public view returns (uint256 count) {
        for (uint256 i = 0; i < transactionCount; i++) {
            bool done = transactions[i].executed;
            if ((pending && !done) || (executed && done)) {
                count += 1;
            }
        }
    }

    function getOwners() public view returns (address[] memory) {
        return owners;
    }

    function getConfirmations(uint256 transactionId) public view returns (address[] memory _confirmations) {
        address[] memory found = new address[](owners.length);
        uint256 count = 0;
        for (uint256 i = 0; i < owners.length; i++) {
            if (confirmations[transactionId][owners[i]]) {
                found[count] = owners[i];
                count += 1;
            }
        }
        _confirmations = new address[](count);
        for (uint256 i = 0; i < count; i++) {
            _confirmations[i] = found[i];
        }
    }

    /// The IDs of the selected transactions (pending, executed, or both), positions `from` up to
    /// but not including `to` in ID order. A range past the end is cut at the end; an empty
    /// range gives an empty list.
    function getTransactionIds(uint256 from, uint256 to, bool pending, bool executed)
        public
        view
        returns (uint256[] memory _transactionIds)
    {
        uint256[] memory found = new uint256[](transactionCount);
        uint256 count = 0;
        for (uint256 i = 0; i < transactionCount; i++) {
            bool done = transactions[i].executed;
            if ((pending && !done) || (executed && done)) {
                found[count] = i;
                count += 1;
            }
        }
        if (to > count) {
            to = count;
        }
        if (from >= to) {
            return new uint256[](0);
        }
        _transactionIds = new uint256[](to - from);
        for (uint256 i = from; i < to; i++) {
            _transactionIds[i - from] = found[i];
        }
    }
}
