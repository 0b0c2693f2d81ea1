<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Tavelin</name>
    <message>
        <source>用户名为空</source>
        <translation>The user name is empty</translation>
    </message>
    <message>
        <source>用户名过长</source>
        <translation>The user name is too long</translation>
    </message>
    <message>
        <source>非法用户名</source>
        <translation>Invalid user name</translation>
    </message>
    <message>
        <source>该用户名为系统保留名称</source>
        <translation>This user name is reserved by the system</translation>
    </message>
    <message>
        <source>无法创建用户目录: %1</source>
        <translation>Cannot create the user folder: %1</translation>
    </message>
    <message>
        <source>该用户名称已存在</source>
        <translation>This user name already exists</translation>
    </message>
    <message>
        <source>用户目录不存在或不可修改</source>
        <translation>The user folder does not exist or cannot be changed</translation>
    </message>
    <message>
        <source>无法重命名用户，请检查目录权限</source>
        <translation>Cannot rename the user; check the folder permissions</translation>
    </message>
    <message>
        <source>无法备份用户数据，用户未删除</source>
        <translation>Cannot back up the user data; the user was not deleted</translation>
    </message>
    <message>
        <source>请先停止当前操作</source>
        <translation>Stop the current operation first</translation>
    </message>
    <message>
        <source>默认用户需要保留</source>
        <translation>The default user must be kept</translation>
    </message>
    <message>
        <source>请先切换到其他用户</source>
        <translation>Switch to another user first</translation>
    </message>
    <message>
        <source>请先切换到其他用户并停止当前操作</source>
        <translation>Switch to another user and stop the current operation first</translation>
    </message>
    <message>
        <source>请先停止当前操作，再切换用户</source>
        <translation>Stop the current operation before switching users</translation>
    </message>
    <message>
        <source>无法启用用户，请检查用户数据目录权限</source>
        <translation>Cannot enable a user; check the permissions of the user data folder</translation>
    </message>
    <message>
        <source>壳已就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>手型 → %1</source>
        <translation>Hand style → %1</translation>
    </message>
    <message>
        <source>全身点线模式中，仅点线手可用</source>
        <translation>In whole-body stick mode only the stick hand is available</translation>
    </message>
    <message>
        <source>传感器页面 → %1</source>
        <translation>Sensor page → %1</translation>
    </message>
    <message>
        <source>串口: %1 个</source>
        <translation>Serial ports: %1</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start-up</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>重启失败</source>
        <translation>Restart failed</translation>
    </message>
    <message>
        <source>无法自动重新启动 Tavelin，请手动打开软件。所选语言已保存。</source>
        <translation>Tavelin could not restart by itself. Please open it again; the chosen language has been saved.</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>拇指上部</source>
        <translation>Thumb, upper</translation>
    </message>
    <message>
        <source>拇指下部</source>
        <translation>Thumb, lower</translation>
    </message>
    <message>
        <source>小指上部</source>
        <translation>Little finger, upper</translation>
    </message>
    <message>
        <source>小指中部</source>
        <translation>Little finger, middle</translation>
    </message>
    <message>
        <source>小指下部</source>
        <translation>Little finger, lower</translation>
    </message>
    <message>
        <source>无名指上部</source>
        <translation>Ring finger, upper</translation>
    </message>
    <message>
        <source>无名指中部</source>
        <translation>Ring finger, middle</translation>
    </message>
    <message>
        <source>无名指下部</source>
        <translation>Ring finger, lower</translation>
    </message>
    <message>
        <source>中指上部</source>
        <translation>Middle finger, upper</translation>
    </message>
    <message>
        <source>中指中部</source>
        <translation>Middle finger, middle</translation>
    </message>
    <message>
        <source>中指下部</source>
        <translation>Middle finger, lower</translation>
    </message>
    <message>
        <source>食指上部</source>
        <translation>Index finger, upper</translation>
    </message>
    <message>
        <source>食指中部</source>
        <translation>Index finger, middle</translation>
    </message>
    <message>
        <source>食指下部</source>
        <translation>Index finger, lower</translation>
    </message>
    <message>
        <source>掌心</source>
        <translation>Palm</translation>
    </message>
    <message>
        <source>拇指指尖</source>
        <translation>Thumb tip</translation>
    </message>
    <message>
        <source>食指指尖</source>
        <translation>Index fingertip</translation>
    </message>
    <message>
        <source>中指指尖</source>
        <translation>Middle fingertip</translation>
    </message>
    <message>
        <source>无名指指尖</source>
        <translation>Ring fingertip</translation>
    </message>
    <message>
        <source>小指指尖</source>
        <translation>Little fingertip</translation>
    </message>
    <message>
        <source>拇指指中</source>
        <translation>Thumb middle</translation>
    </message>
    <message>
        <source>食指指中</source>
        <translation>Index finger middle</translation>
    </message>
    <message>
        <source>中指指中</source>
        <translation>Middle finger middle</translation>
    </message>
    <message>
        <source>无名指指中</source>
        <translation>Ring finger middle</translation>
    </message>
    <message>
        <source>小指指中</source>
        <translation>Little finger middle</translation>
    </message>
    <message>
        <source>拇指指腹</source>
        <translation>Thumb pad</translation>
    </message>
    <message>
        <source>食指指腹</source>
        <translation>Index finger pad</translation>
    </message>
    <message>
        <source>中指指腹</source>
        <translation>Middle finger pad</translation>
    </message>
    <message>
        <source>无名指指腹</source>
        <translation>Ring finger pad</translation>
    </message>
    <message>
        <source>小指指腹</source>
        <translation>Little finger pad</translation>
    </message>
    <message>
        <source>手掌</source>
        <translation>Palm</translation>
    </message>
    <message>
        <source>请输入有效串口，例如 ttyUSB0</source>
        <translation>Enter a valid serial port, for example ttyUSB0</translation>
    </message>
    <message>
        <source>无法打开 %1（错误 %2），请检查连接或串口占用</source>
        <translation>Cannot open %1 (error %2). Check the connection and whether another program uses the port.</translation>
    </message>
    <message>
        <source>串口不支持 1500000 / 8N1（错误 %1）</source>
        <translation>The port does not support 1500000 / 8N1 (error %1)</translation>
    </message>
    <message>
        <source>串口不支持 921600 / 8N1（错误 %1）</source>
        <translation>The port does not support 921600 / 8N1 (error %1)</translation>
    </message>
    <message>
        <source>串口已断开（错误 %1）</source>
        <translation>The port was disconnected (error %1)</translation>
    </message>
    <message>
        <source>串口连接已丢失</source>
        <translation>The serial connection was lost</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>已连接 · 等待数据</source>
        <translation>Connected · waiting for data</translation>
    </message>
    <message>
        <source>刷新串口</source>
        <translation>Refresh ports</translation>
    </message>
    <message>
        <source>显示触觉页面</source>
        <translation>Show tactile page</translation>
    </message>
    <message>
        <source>请选择串口</source>
        <translation>Please choose a port</translation>
    </message>
    <message>
        <source>左手</source>
        <translation>Left hand</translation>
    </message>
    <message>
        <source>右手</source>
        <translation>Right hand</translation>
    </message>
    <message>
        <source>FiSensor V2.0
每手 1125 触点 · 1500000 / 8N1</source>
        <translation>FiSensor V2.0
1125 taxels per hand · 1500000 / 8N1</translation>
    </message>
    <message>
        <source>左手串口</source>
        <translation>Left-hand port</translation>
    </message>
    <message>
        <source>右手串口</source>
        <translation>Right-hand port</translation>
    </message>
    <message>
        <source>演示模式（无需设备）</source>
        <translation>Demo mode (no device needed)</translation>
    </message>
    <message>
        <source>开启演示会关闭触觉串口；打开串口会退出演示。</source>
        <translation>Turning the demo on closes the tactile ports; opening a port ends the demo.</translation>
    </message>
    <message>
        <source>触觉分布</source>
        <translation>Tactile distribution</translation>
    </message>
    <message>
        <source>双手点阵</source>
        <translation>Both hands</translation>
    </message>
    <message>
        <source>分区矩阵</source>
        <translation>Region matrix</translation>
    </message>
    <message>
        <source>接触阈值</source>
        <translation>Contact threshold</translation>
    </message>
    <message>
        <source>低强度  ●  青 → 绿 → 黄 → 红  ●  高强度     |     原始值 0–255     |     悬停查看触点</source>
        <translation>Low  ●  cyan → green → yellow → red  ●  high     |     raw value 0–255     |     hover to inspect a taxel</translation>
    </message>
    <message>
        <source>该串口已分配给另一只手</source>
        <translation>This port is already assigned to the other hand</translation>
    </message>
    <message>
        <source>演示中</source>
        <translation>Demo running</translation>
    </message>
    <message>
        <source>模拟触觉 · 非设备测量</source>
        <translation>Simulated touch · not measured by a device</translation>
    </message>
    <message>
        <source>在扩展中连接触觉串口</source>
        <translation>Connect the tactile port in the extension panel</translation>
    </message>
    <message>
        <source>实时数据</source>
        <translation>Live data</translation>
    </message>
    <message>
        <source>数据中断</source>
        <translation>Data interrupted</translation>
    </message>
    <message>
        <source>连接异常</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>%1 · %2 帧</source>
        <translation>%1 · %2 frames</translation>
    </message>
    <message>
        <source>接收 %1 字节；帧尾错误 %2；重同步丢弃 %3 字节</source>
        <translation>Received %1 bytes; trailer errors %2; %3 bytes dropped while resynchronising</translation>
    </message>
    <message>
        <source>峰值 %1    接触 %2 / 1125    %3 帧/秒</source>
        <translation>Peak %1    contacts %2 / 1125    %3 frames/s</translation>
    </message>
    <message>
        <source>1125 触点 · 15 区域 · 等待数据</source>
        <translation>1125 taxels · 15 regions · waiting for data</translation>
    </message>
    <message>
        <source>无实时数据</source>
        <translation>No live data</translation>
    </message>
    <message>
        <source>%1 · %2
行 %3 / 列 %4 · 点 %5
原始值：%6</source>
        <translation>%1 · %2
Row %3 / column %4 · taxel %5
Raw value: %6</translation>
    </message>
    <message>
        <source>华威科</source>
        <translation>Huaweike</translation>
    </message>
    <message>
        <source>串口 %1</source>
        <translation>Port %1</translation>
    </message>
    <message>
        <source>串口 %1 · %2</source>
        <translation>Port %1 · %2</translation>
    </message>
    <message>
        <source>该串口已经打开</source>
        <translation>This port is already open</translation>
    </message>
    <message>
        <source>华威科触觉</source>
        <translation>Huaweike tactile</translation>
    </message>
    <message>
        <source>%1 · 实时数据 · %2 帧</source>
        <translation>%1 · live data · %2 frames</translation>
    </message>
    <message>
        <source>左手 · 数据中断</source>
        <translation>Left hand · data interrupted</translation>
    </message>
    <message>
        <source>右手 · 数据中断</source>
        <translation>Right hand · data interrupted</translation>
    </message>
    <message>
        <source>接收 %1 字节；CRC 错误 %2；帧尾错误 %3；载荷错误 %4；其他流 %5</source>
        <translation>Received %1 bytes; CRC errors %2; trailer errors %3; payload errors %4; other streams %5</translation>
    </message>
    <message>
        <source>两个串口都在发送左手数据，画面采用较新的一帧</source>
        <translation>Both ports send left-hand data; the view shows the newer frame</translation>
    </message>
    <message>
        <source>两个串口都在发送右手数据，画面采用较新的一帧</source>
        <translation>Both ports send right-hand data; the view shows the newer frame</translation>
    </message>
    <message>
        <source>%1 · 数据中断</source>
        <translation>%1 · data interrupted</translation>
    </message>
    <message>
        <source>稀疏模式暂不解析</source>
        <translation>Sparse data is not decoded</translation>
    </message>
    <message>
        <source>点%1    Fx %2    Fy %3    Fz %4</source>
        <translation>Point %1    Fx %2    Fy %3    Fz %4</translation>
    </message>
    <message>
        <source>点%1 %2</source>
        <translation>Point %1 %2</translation>
    </message>
    <message>
        <source>品牌</source>
        <translation>Brand</translation>
    </message>
    <message>
        <source>用户管理</source>
        <translation>User management</translation>
    </message>
    <message>
        <source>每位用户独立保存左右手标定。重命名保留已有标定。</source>
        <translation>Each user keeps their own left- and right-hand calibration. Renaming keeps the existing calibration.</translation>
    </message>
    <message>
        <source>新增用户</source>
        <translation>Add user</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>删除用户</source>
        <translation>Delete user</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>默认用户</source>
        <translation>Default user</translation>
    </message>
    <message>
        <source> · 当前用户</source>
        <translation> · current user</translation>
    </message>
    <message>
        <source>请先停止设备、标定或回放，再管理用户。</source>
        <translation>Stop the device, calibration or playback before managing users.</translation>
    </message>
    <message>
        <source>当前用户正在使用，切换到其他用户后可重命名或删除。</source>
        <translation>This user is signed in. Switch to another user to rename or delete it.</translation>
    </message>
    <message>
        <source>还没有用户，点击“新增用户”开始。</source>
        <translation>No users yet. Click “Add user” to begin.</translation>
    </message>
    <message>
        <source>重命名用户</source>
        <translation>Rename user</translation>
    </message>
    <message>
        <source>用户名（1～64 个字符，支持中文、字母、数字、下划线和短横线）</source>
        <translation>User name (1 to 64 characters: Chinese characters, letters, digits, underscore and hyphen)</translation>
    </message>
    <message>
        <source>删除用户「%1」？

该用户将从列表移除，已有标定数据会备份到：
%2</source>
        <translation>Delete user “%1”?

The user will be removed from the list; existing calibration data will be backed up to:
%2</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>用户设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>通用设置</source>
        <translation>General settings</translation>
    </message>
    <message>
        <source>录制选项</source>
        <translation>Recording options</translation>
    </message>
    <message>
        <source>UDP 数据发送</source>
        <translation>UDP output</translation>
    </message>
    <message>
        <source>语言、磁源坐标轴、性能档和时间戳。</source>
        <translation>Language, transmitter axes, performance, and timestamps.</translation>
    </message>
    <message>
        <source>选择录制格式，以及文件保存的位置。</source>
        <translation>Choose the recording format and where files are saved.</translation>
    </message>
    <message>
        <source>语言 / Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>显示与性能</source>
        <translation>Display and performance</translation>
    </message>
    <message>
        <source>显示磁源坐标轴</source>
        <translation>Transmitter axes</translation>
    </message>
    <message>
        <source>在手模型上画出磁场发射器的位置和朝向。</source>
        <translation>Draws where the transmitter is, and which way it points, on the hand model.</translation>
    </message>
    <message>
        <source>高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>低</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>低档：通过减少关节解算迭代次数并限制标定 CPU 占用（≤40%）来降低性能负载，但会增加耗时。</source>
        <translation>Low: fewer joint-solve iterations and calibration CPU use kept at or below 40%. The load is lower, and the work takes longer.</translation>
    </message>
    <message>
        <source>两只手套都连上、并且带时间时才能选。选「左右手组帧」会让两只手套对一下时间。</source>
        <translation>Available when both gloves are connected and send a time. Pairing the hands makes them share one clock.</translation>
    </message>
    <message>
        <source>录制格式</source>
        <translation>File format</translation>
    </message>
    <message>
        <source>点底部工具栏红点开始/停止。CSV 写会话 CSV；BVH 写 left/right_hand.bvh。</source>
        <translation>Use the red Record button on the bottom toolbar to start or stop recording. CSV saves the session data; BVH saves one .bvh file per hand (left_hand.bvh / right_hand.bvh).</translation>
    </message>
    <message>
        <source>文件路径</source>
        <translation>Recording folder</translation>
    </message>
    <message>
        <source>选择存储文件夹</source>
        <translation>Choose folder...</translation>
    </message>
    <message>
        <source>未设置</source>
        <translation>Not set</translation>
    </message>
    <message>
        <source>语言设置已保存，重启 Tavelin 后生效。</source>
        <translation>Language preference saved. Restart Tavelin to apply it.</translation>
    </message>
    <message>
        <source>语言更改将在重启软件后生效。</source>
        <translation>Restart Tavelin to apply the new language.</translation>
    </message>
    <message>
        <source>立即重启</source>
        <translation>Restart now</translation>
    </message>
    <message>
        <source>重启以切换语言</source>
        <translation>Restart to change language</translation>
    </message>
    <message>
        <source>重启 Tavelin 后将应用所选语言。现在重启吗？</source>
        <translation>Restart Tavelin to use the selected language. Restart now?</translation>
    </message>
    <message>
        <source>正在进行的采集和录制将停止，录制数据会保存。</source>
        <translation>Live capture and recording will stop. Your recording will be saved.</translation>
    </message>
    <message>
        <source>稍后重启</source>
        <translation>Restart later</translation>
    </message>
    <message>
        <source>将采集到的手部数据通过 UDP 实时发送到指定的网络地址。</source>
        <translation>Send captured hand data to a network address over UDP.</translation>
    </message>
    <message>
        <source>发送通道配置</source>
        <translation>Output channels</translation>
    </message>
    <message>
        <source>可同时开启多路发送、每路可配置独立的协议、频率和目标地址。</source>
        <translation>Several channels can send at once. Each channel has its own format, rate, and destination.</translation>
    </message>
    <message>
        <source>发送协议</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>发送频率</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>目标 IP 地址</source>
        <translation>Target IP</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>新增</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>添加一路发送</source>
        <translation>Add a channel</translation>
    </message>
    <message>
        <source>去掉最后一路</source>
        <translation>Remove the last channel</translation>
    </message>
    <message>
        <source>未启用</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>开始发送</source>
        <translation>Start sending</translation>
    </message>
    <message>
        <source>停止发送</source>
        <translation>Stop sending</translation>
    </message>
    <message>
        <source>已配置 %1 路 · 总 %2 pkt/s</source>
        <translation>%1 channel(s) · %2 pkt/s total</translation>
    </message>
    <message>
        <source>已配置 %1 路，频率每次打开软件回到 120 Hz。</source>
        <translation>%1 channel(s) ready. The rate returns to 120 Hz each time the app opens.</translation>
    </message>
    <message>
        <source>先到「扩展」页连上 PICO。</source>
        <translation>Connect PICO on the Extensions page first.</translation>
    </message>
    <message>
        <source>传感器：线圈位姿 + 磁源IMU</source>
        <translation>Sensor data: Coil pose + transmitter IMU</translation>
    </message>
    <message>
        <source>传感器：线圈位姿 + 线圈IMU + 磁源IMU</source>
        <translation>Sensor data: Coil pose + coil IMU + transmitter IMU</translation>
    </message>
    <message>
        <source>IK关节位姿：相对手腕</source>
        <translation>IK joint poses: Wrist-relative</translation>
    </message>
    <message>
        <source>IK关节位姿：相对小臂</source>
        <translation>IK joint poses: Forearm-relative</translation>
    </message>
    <message>
        <source>Pico：全身位姿(Mocap P3V)</source>
        <translation>PICO: Full-body pose (Mocap P3V)</translation>
    </message>
    <message>
        <source>串口 %1 正在释放，请稍候重试。</source>
        <translation>Port %1 is still being released; please try again shortly.</translation>
    </message>
    <message>
        <source>待命</source>
        <translation>Standby</translation>
    </message>
    <message>
        <source>升级串口</source>
        <translation>Upgrade port</translation>
    </message>
    <message>
        <source>连接串口</source>
        <translation>Connect port</translation>
    </message>
    <message>
        <source>断开串口</source>
        <translation>Disconnect port</translation>
    </message>
    <message>
        <source>升级串口已连接（%1）</source>
        <translation>Upgrade port connected (%1)</translation>
    </message>
    <message>
        <source>升级配置</source>
        <translation>Upgrade settings</translation>
    </message>
    <message>
        <source>固件文件</source>
        <translation>Firmware file</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>查询版本</source>
        <translation>Read version</translation>
    </message>
    <message>
        <source>未获取</source>
        <translation>Not read</translation>
    </message>
    <message>
        <source>升级进度</source>
        <translation>Upgrade progress</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>开始升级</source>
        <translation>Start upgrade</translation>
    </message>
    <message>
        <source>升级中...</source>
        <translation>Upgrading...</translation>
    </message>
    <message>
        <source>升级中</source>
        <translation>Upgrading</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>固件文件 (*.firmware)</source>
        <translation>Firmware files (*.firmware)</translation>
    </message>
    <message>
        <source>手套升级</source>
        <translation>Glove upgrade</translation>
    </message>
    <message>
        <source>通过已连接的串口升级手套主控固件：停止数据 → 进入升级模式 → 擦除 → 写入固件 → 校验 → 重启 → 读回版本。</source>
        <translation>Upgrades the glove's main controller firmware through the connected port: stop data → enter upgrade mode → erase → write firmware → verify → restart → read back the version.</translation>
    </message>
    <message>
        <source>请选择 .firmware 固件</source>
        <translation>Choose a .firmware file</translation>
    </message>
    <message>
        <source>主控版本</source>
        <translation>Controller version</translation>
    </message>
    <message>
        <source>固件来源：本地 .firmware 固件文件。升级期间请勿拔线或断电。</source>
        <translation>Firmware source: a local .firmware file. Do not unplug or power off during the upgrade.</translation>
    </message>
    <message>
        <source>选择手套主控固件</source>
        <translation>Choose the glove controller firmware</translation>
    </message>
    <message>
        <source>指尖升级</source>
        <translation>Fingertip upgrade</translation>
    </message>
    <message>
        <source>经主控转发升级各指尖/小臂节点：先停止数据流，再探测在线节点、依次升级并读回版本。</source>
        <translation>Upgrades each fingertip and forearm node through the main controller: stop the data stream, probe the online nodes, upgrade them one by one and read back the versions.</translation>
    </message>
    <message>
        <source>请选择指尖 .firmware 固件文件</source>
        <translation>Choose a fingertip .firmware file</translation>
    </message>
    <message>
        <source>升级目标</source>
        <translation>Upgrade target</translation>
    </message>
    <message>
        <source>版本：%1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>全部升级（在线节点）</source>
        <translation>Upgrade all (online nodes)</translation>
    </message>
    <message>
        <source>节点状态</source>
        <translation>Node status</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>版本：见节点状态</source>
        <translation>Version: see node status</translation>
    </message>
    <message>
        <source>全部升级</source>
        <translation>Upgrade all</translation>
    </message>
    <message>
        <source>全部升级：自动探测在线节点后依次升级，各节点进度与结果见“节点状态”。</source>
        <translation>Upgrade all: online nodes are detected and upgraded one by one; each node's progress and result appear under &quot;Node status&quot;.</translation>
    </message>
    <message>
        <source>单个升级：只升级所选目标；下拉框选择“全部升级（在线节点）”可依次升级全部在线节点。</source>
        <translation>Single upgrade: only the chosen target is upgraded; choose &quot;Upgrade all (online nodes)&quot; to upgrade every online node in turn.</translation>
    </message>
    <message>
        <source>全部升级完成后会自动读回各节点版本；单独查询请选择具体节点。</source>
        <translation>After upgrading all, each node's version is read back automatically; to read one, choose a node.</translation>
    </message>
    <message>
        <source>选择指尖固件</source>
        <translation>Choose the fingertip firmware</translation>
    </message>
    <message>
        <source>在线</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Succeeded</translation>
    </message>
    <message>
        <source>待定</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>请先开流至少一只手</source>
        <translation>Start streaming at least one hand first</translation>
    </message>
    <message>
        <source>未设置保存路径（用户设置 → 录制选项）</source>
        <translation>No storage path set (User settings → Recording options)</translation>
    </message>
    <message>
        <source>无法创建文件夹: %1</source>
        <translation>Cannot create the folder: %1</translation>
    </message>
    <message>
        <source>开流尚未完成，无法保存原始数据</source>
        <translation>Streaming has not started yet; raw data cannot be saved</translation>
    </message>
    <message>
        <source>[raw_dump] 开始: %1</source>
        <translation>[raw_dump] started: %1</translation>
    </message>
    <message>
        <source>[raw_dump] 停止: %1</source>
        <translation>[raw_dump] stopped: %1</translation>
    </message>
    <message>
        <source>streamingStarted → 状态=运行中</source>
        <translation>streamingStarted → status=running</translation>
    </message>
    <message>
        <source>请先启用震动模块。</source>
        <translation>Enable the vibration module first.</translation>
    </message>
    <message>
        <source>对应手套尚未连接，请先在“运行”中连接手套。</source>
        <translation>That glove is not connected; connect it under “Run” first.</translation>
    </message>
    <message>
        <source>震动强度必须介于 0% 和 100% 之间。</source>
        <translation>Vibration strength must be between 0% and 100%.</translation>
    </message>
    <message>
        <source>设备未及时处理震动指令，请等待当前设备操作完成后重试。</source>
        <translation>The device did not handle the vibration command in time; wait for the current device operation to finish and try again.</translation>
    </message>
    <message>
        <source>停止震动指令已发送。</source>
        <translation>Stop-vibration command sent.</translation>
    </message>
    <message>
        <source>震动指令已发送。</source>
        <translation>Vibration command sent.</translation>
    </message>
    <message>
        <source>震动 · %1：%2</source>
        <translation>Vibration · %1: %2</translation>
    </message>
    <message>
        <source>正在标定，请保持不动…</source>
        <translation>Calibrating, please hold still…</translation>
    </message>
    <message>
        <source>传感器</source>
        <translation>Sensors</translation>
    </message>
    <message>
        <source>手模型</source>
        <translation>Hand model</translation>
    </message>
    <message>
        <source>全身模型</source>
        <translation>Full body</translation>
    </message>
    <message>
        <source>触觉</source>
        <translation>Tactile</translation>
    </message>
    <message>
        <source>震动模块</source>
        <translation>Vibration</translation>
    </message>
    <message>
        <source>启用震动模块</source>
        <translation>Enable vibration module</translation>
    </message>
    <message>
        <source>使用已连接手套的串口，自动识别左右手。</source>
        <translation>Uses the serial ports of the connected gloves and tells left from right by itself.</translation>
    </message>
    <message>
        <source>状态显示</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>显示或隐藏底部录制条</source>
        <translation>Show or hide the recording bar</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>连接设备</source>
        <translation>Connect devices</translation>
    </message>
    <message>
        <source>设备检测中…</source>
        <translation>Detecting devices…</translation>
    </message>
    <message>
        <source>请连接接收器，并确认手套已开机</source>
        <translation>Connect the receiver and make sure the gloves are switched on</translation>
    </message>
    <message>
        <source>连接所选设备</source>
        <translation>Connect selected devices</translation>
    </message>
    <message>
        <source>重新检测</source>
        <translation>Detect again</translation>
    </message>
    <message>
        <source>待检测</source>
        <translation>Not detected yet</translation>
    </message>
    <message>
        <source>暂时无法搜索设备</source>
        <translation>Cannot search for devices right now</translation>
    </message>
    <message>
        <source>已发现 %1 台</source>
        <translation>%1 found</translation>
    </message>
    <message>
        <source>未发现</source>
        <translation>None found</translation>
    </message>
    <message>
        <source>无可用设备</source>
        <translation>No device available</translation>
    </message>
    <message>
        <source>连接设备并开机后，点击“重新检测”</source>
        <translation>Connect and switch on a device, then click “Detect again”</translation>
    </message>
    <message>
        <source>点击选择，再次点击取消选择</source>
        <translation>Click to select, click again to deselect</translation>
    </message>
    <message>
        <source>✓ 已选中</source>
        <translation>✓ Selected</translation>
    </message>
    <message>
        <source>点击选择</source>
        <translation>Click to select</translation>
    </message>
    <message>
        <source>请选择要连接的设备</source>
        <translation>Select the devices to connect</translation>
    </message>
    <message>
        <source>已选择右手设备</source>
        <translation>Right-hand device selected</translation>
    </message>
    <message>
        <source>已选择左手设备</source>
        <translation>Left-hand device selected</translation>
    </message>
    <message>
        <source>已选择双手设备</source>
        <translation>Devices for both hands selected</translation>
    </message>
    <message>
        <source>点击设备可选择或取消，每只手最多选择一台</source>
        <translation>Click a device to select or deselect it; at most one per hand</translation>
    </message>
    <message>
        <source>设备连接中…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>正在准备手套，请保持连接</source>
        <translation>Preparing the gloves, keep them connected</translation>
    </message>
    <message>
        <source>连接中</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>未选用</source>
        <translation>Not used</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>设备连接成功</source>
        <translation>Devices connected</translation>
    </message>
    <message>
        <source>手套已就绪，可以开始使用</source>
        <translation>The gloves are ready to use</translation>
    </message>
    <message>
        <source>设备连接失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>设备连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>请检查设备供电和连接，然后重新检测</source>
        <translation>Check the devices' power and connection, then detect again</translation>
    </message>
    <message>
        <source>升级串口正在使用，请等待当前操作完成。</source>
        <translation>The upgrade port is in use; wait for the current operation to finish.</translation>
    </message>
    <message>
        <source>故障说明</source>
        <translation>Fault details</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>左键拖动: 旋转 | 右键拖动: 平移 | 滚轮: 缩放</source>
        <translation>Left drag: rotate | Right drag: pan | Wheel: zoom</translation>
    </message>
    <message>
        <source>收起左侧面板</source>
        <translation>Collapse the left panel</translation>
    </message>
    <message>
        <source>展开左侧面板</source>
        <translation>Expand the left panel</translation>
    </message>
    <message>
        <source>收起右侧状态</source>
        <translation>Collapse the status panel</translation>
    </message>
    <message>
        <source>展开右侧状态</source>
        <translation>Expand the status panel</translation>
    </message>
    <message>
        <source>选择回放会话目录（CSV）</source>
        <translation>Choose a recorded session folder (CSV)</translation>
    </message>
    <message>
        <source>回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>请先在设置中配置存储目录。</source>
        <translation>Please set a storage folder in the settings first.</translation>
    </message>
    <message>
        <source>未能完成设备连接。</source>
        <translation>The device connection could not be completed.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>开发者配置</source>
        <translation>Developer configuration</translation>
    </message>
    <message>
        <source>模型手</source>
        <translation>Model hand</translation>
    </message>
    <message>
        <source>磁干扰判断选项</source>
        <translation>Magnetic interference criteria</translation>
    </message>
    <message>
        <source>抗磁增强</source>
        <translation>Anti-magnetic enhancement</translation>
    </message>
    <message>
        <source>纯磁模式</source>
        <translation>Pure magnetic mode</translation>
    </message>
    <message>
        <source>追踪点位置显示（模型/真实线圈）</source>
        <translation>Show tracking points (model/real coils)</translation>
    </message>
    <message>
        <source>开启触觉模块</source>
        <translation>Enable tactile module</translation>
    </message>
    <message>
        <source>打开后，扩展页会出现触觉手套。关掉只是藏起页面，下次打开软件默认关闭。</source>
        <translation>When on, the Extras page shows the tactile glove. Turning it off only hides the page; it is off again at the next start.</translation>
    </message>
    <message>
        <source>轨迹球</source>
        <translation>Trackball</translation>
    </message>
    <message>
        <source>使用轨迹球</source>
        <translation>Use trackball</translation>
    </message>
    <message>
        <source>显示处理总耗时</source>
        <translation>Show total processing time</translation>
    </message>
    <message>
        <source>显示分模块耗时</source>
        <translation>Show per-module time</translation>
    </message>
    <message>
        <source>小臂磁姿态滤波</source>
        <translation>Forearm magnetic attitude filter</translation>
    </message>
    <message>
        <source>只让画面里的小臂更顺滑。右边的数字不变。</source>
        <translation>Only smooths the forearm on screen. The numbers on the right do not change.</translation>
    </message>
    <message>
        <source>全身显示滤波</source>
        <translation>Whole-body display filter</translation>
    </message>
    <message>
        <source>只让全身模型更顺滑。发出去和录下来的数据不变。</source>
        <translation>Only smooths the whole-body model. Sent and recorded data do not change.</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>弱</source>
        <translation>Weak</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>强</source>
        <translation>Strong</translation>
    </message>
    <message>
        <source>很强</source>
        <translation>Very strong</translation>
    </message>
    <message>
        <source>原始bin数据保存</source>
        <translation>Raw bin data</translation>
    </message>
    <message>
        <source>开始保存</source>
        <translation>Start saving</translation>
    </message>
    <message>
        <source>停止保存</source>
        <translation>Stop saving</translation>
    </message>
    <message>
        <source>把正在采集的手套原始数据存成文件，和录制文件放在同一处。</source>
        <translation>Saves the raw data of the capturing gloves to files, in the same place as the recordings.</translation>
    </message>
    <message>
        <source>启动空间定位模式</source>
        <translation>Start spatial positioning</translation>
    </message>
    <message>
        <source>原始数据</source>
        <translation>Raw data</translation>
    </message>
    <message>
        <source>已开始写入:
%1</source>
        <translation>Started writing:
%1</translation>
    </message>
    <message>
        <source>启动失败</source>
        <translation>Start failed</translation>
    </message>
    <message>
        <source>姿态IMU</source>
        <translation>Attitude vs IMU</translation>
    </message>
    <message>
        <source>手的朝向和惯性传感器对不上。关掉后，这项不参与判断。</source>
        <translation>The hand's orientation disagrees with the inertial sensor. When off, this item is not used.</translation>
    </message>
    <message>
        <source>静止残差</source>
        <translation>Residual at rest</translation>
    </message>
    <message>
        <source>手不动时，算出来的位置不太准。关掉后，这项不参与判断。</source>
        <translation>While the hand is still, the computed position is not accurate. When off, this item is not used.</translation>
    </message>
    <message>
        <source>持续残差</source>
        <translation>Persistent residual</translation>
    </message>
    <message>
        <source>算出来的位置一直不太准。关掉后，这项不参与判断。</source>
        <translation>The computed position stays inaccurate. When off, this item is not used.</translation>
    </message>
    <message>
        <source>位置跳变</source>
        <translation>Position jump</translation>
    </message>
    <message>
        <source>手在动时，位置突然跳一下。关掉后，这项不参与判断。</source>
        <translation>While the hand moves, the position suddenly jumps. When off, this item is not used.</translation>
    </message>
    <message>
        <source>磁解失败</source>
        <translation>Magnetic solve failure</translation>
    </message>
    <message>
        <source>定位连续失败。关掉后，这项不参与判断。</source>
        <translation>Positioning fails repeatedly. When off, this item is not used.</translation>
    </message>
    <message>
        <source>姿态VQF</source>
        <translation>Attitude vs VQF</translation>
    </message>
    <message>
        <source>磁场算出的朝向和惯性传感器差太多。关掉后，这项不参与判断。</source>
        <translation>The orientation from the magnetic field differs too much from the inertial sensor. When off, this item is not used.</translation>
    </message>
    <message>
        <source>电机毛刺</source>
        <translation>Motor glitch</translation>
    </message>
    <message>
        <source>旁边电机让信号不稳。关掉后，这项不参与判断。</source>
        <translation>A nearby motor makes the signal unstable. When off, this item is not used.</translation>
    </message>
    <message>
        <source>手</source>
        <translation>Hand</translation>
    </message>
    <message>
        <source>手指</source>
        <translation>Finger</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>置信度</source>
        <translation>Confidence</translation>
    </message>
    <message>
        <source>拇指</source>
        <translation>Thumb</translation>
    </message>
    <message>
        <source>上位机版本</source>
        <translation>Host software</translation>
    </message>
    <message>
        <source>硬件版本</source>
        <translation>Hardware version</translation>
    </message>
    <message>
        <source>左手未运行</source>
        <translation>Left hand not running</translation>
    </message>
    <message>
        <source>右手未运行</source>
        <translation>Right hand not running</translation>
    </message>
    <message>
        <source>应用版本</source>
        <translation>Application version</translation>
    </message>
    <message>
        <source>运行库版本</source>
        <translation>Library versions</translation>
    </message>
    <message>
        <source>编译时间</source>
        <translation>Build time</translation>
    </message>
    <message>
        <source>在线更新</source>
        <translation>Online update</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>尚未检查更新</source>
        <translation>Not checked for updates yet</translation>
    </message>
    <message>
        <source>下载更新</source>
        <translation>Download update</translation>
    </message>
    <message>
        <source>立即更新</source>
        <translation>Update now</translation>
    </message>
    <message>
        <source>点击“获取信息”后，将复用当前已打开串口，暂停数据流、查询主控与各节点版本信息，再恢复数据流。</source>
        <translation>“Get info” uses the serial port that is already open: it pauses the stream, queries the versions of the main controller and every node, then resumes the stream.</translation>
    </message>
    <message>
        <source>获取信息</source>
        <translation>Get info</translation>
    </message>
    <message>
        <source>点击“获取信息”开始查询。</source>
        <translation>Click “Get info” to start the query.</translation>
    </message>
    <message>
        <source>左手硬件</source>
        <translation>Left-hand hardware</translation>
    </message>
    <message>
        <source>右手硬件</source>
        <translation>Right-hand hardware</translation>
    </message>
    <message>
        <source>获取中...</source>
        <translation>Fetching...</translation>
    </message>
    <message>
        <source>主控板</source>
        <translation>Main controller</translation>
    </message>
    <message>
        <source>软件版本</source>
        <translation>Software version</translation>
    </message>
    <message>
        <source>底板版本</source>
        <translation>Board version</translation>
    </message>
    <message>
        <source>手型</source>
        <translation>Hand</translation>
    </message>
    <message>
        <source>故障码</source>
        <translation>Fault code</translation>
    </message>
    <message>
        <source>需重新导入标定</source>
        <translation>Calibration to re-import</translation>
    </message>
    <message>
        <source>%1 · 主控板故障说明</source>
        <translation>%1 · main controller faults</translation>
    </message>
    <message>
        <source>%1 · %2故障说明</source>
        <translation>%1 · %2 faults</translation>
    </message>
    <message>
        <source>点击查看故障位说明</source>
        <translation>Click to see what the fault bits mean</translation>
    </message>
    <message>
        <source>查询完成：已连接 %1/6 个节点</source>
        <translation>Query complete: %1/6 nodes connected</translation>
    </message>
    <message>
        <source>对应460当前SN与4A0本地保存的历史SN不一致，且该460自身已有标定参数，需按维护流程把460标定重新导入到4A0本地。</source>
        <translation>The serial number of these 460 modules differs from the one the 4A0 stored, and each module holds calibration of its own: import the 460 calibration into the 4A0 as the maintenance procedure describes.</translation>
    </message>
    <message>
        <source>· 存在未识别故障位：%1，请按固件协议进一步确认。</source>
        <translation>· Unrecognised fault bits: %1; check them against the firmware protocol.</translation>
    </message>
    <message>
        <source>当前未检测到故障。</source>
        <translation>No fault detected.</translation>
    </message>
    <message>
        <source>大拇指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Thumb 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>食指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Index finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>中指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Middle finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>无名指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Ring finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>小拇指460未连接，或上电时没有读到该节点参数记录。</source>
        <translation>Little finger 460 not connected, or its parameter record was not read at power-up.</translation>
    </message>
    <message>
        <source>手腕（小臂）位保留：五指版本默认不接手腕，一般不作为必处理故障。</source>
        <translation>Wrist (forearm) position reserved: the five-finger version has no wrist node; usually nothing to act on.</translation>
    </message>
    <message>
        <source>4A0主控板本地IMU ID异常。</source>
        <translation>4A0 main controller: local IMU ID invalid.</translation>
    </message>
    <message>
        <source>4A0主控板普通参数p[] CRC异常。</source>
        <translation>4A0 main controller: CRC error in the general parameters p[].</translation>
    </message>
    <message>
        <source>4A0主控板自身本地标定参数不存在。</source>
        <translation>4A0 main controller: its own local calibration parameters are missing.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定记录头CRC错误。</source>
        <translation>4A0 main controller: local calibration header CRC error.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定正文CRC错误。</source>
        <translation>4A0 main controller: local calibration body CRC error.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定长度异常。</source>
        <translation>4A0 main controller: local calibration length invalid.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定记录头格式异常。</source>
        <translation>4A0 main controller: local calibration header format invalid.</translation>
    </message>
    <message>
        <source>4A0主控板本地标定Flash读写异常。</source>
        <translation>4A0 main controller: local calibration flash read/write error.</translation>
    </message>
    <message>
        <source>大拇指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Thumb 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>食指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Index finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>中指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Middle finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>无名指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Ring finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>小拇指460当前SN与4A0本地保存的历史SN不一致。</source>
        <translation>Little finger 460 serial number differs from the one the 4A0 stored.</translation>
    </message>
    <message>
        <source>手腕（小臂）位保留：五指版本默认不接手腕，一般不作为SN不一致故障处理。</source>
        <translation>Wrist (forearm) position reserved: the five-finger version has no wrist node; usually not a serial-number mismatch.</translation>
    </message>
    <message>
        <source>460模块IMU ID异常。</source>
        <translation>460 module: IMU ID invalid.</translation>
    </message>
    <message>
        <source>460标定记录头CRC错误。</source>
        <translation>460: calibration header CRC error.</translation>
    </message>
    <message>
        <source>460用户参数p[]异常。</source>
        <translation>460: user parameters p[] invalid.</translation>
    </message>
    <message>
        <source>460标定正文CRC错误。</source>
        <translation>460: calibration body CRC error.</translation>
    </message>
    <message>
        <source>460标定长度异常。</source>
        <translation>460: calibration length invalid.</translation>
    </message>
    <message>
        <source>460模块没有标定参数。</source>
        <translation>460 module has no calibration parameters.</translation>
    </message>
    <message>
        <source>460标定记录格式异常。</source>
        <translation>460: calibration record format invalid.</translation>
    </message>
    <message>
        <source>460标定Flash读写异常。</source>
        <translation>460: calibration flash read/write error.</translation>
    </message>
    <message>
        <source>460当前使用备份区标定参数。</source>
        <translation>460 is using the calibration parameters of its backup area.</translation>
    </message>
    <message>
        <source>460标定备份区写入告警。</source>
        <translation>460: warning while writing the calibration backup area.</translation>
    </message>
    <message>
        <source>大拇指</source>
        <translation>Thumb</translation>
    </message>
    <message>
        <source>食指</source>
        <translation>Index finger</translation>
    </message>
    <message>
        <source>中指</source>
        <translation>Middle finger</translation>
    </message>
    <message>
        <source>无名指</source>
        <translation>Ring finger</translation>
    </message>
    <message>
        <source>小指</source>
        <translation>Little finger</translation>
    </message>
    <message>
        <source>小拇指</source>
        <translation>Little finger</translation>
    </message>
    <message>
        <source>小臂</source>
        <translation>Forearm</translation>
    </message>
    <message>
        <source>干扰</source>
        <translation>Interference</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>请输入密码：</source>
        <translation>Please enter the password:</translation>
    </message>
    <message>
        <source>密码错误</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>暂时无法重启</source>
        <translation>Cannot restart now</translation>
    </message>
    <message>
        <source>请先完成当前标定、固件更新或设备操作，再重启软件。</source>
        <translation>Please finish the current calibration, firmware update or device operation before restarting.</translation>
    </message>
    <message>
        <source> · 出帧 %1/s</source>
        <translation> · frames out %1/s</translation>
    </message>
    <message>
        <source> · 积压丢 %1</source>
        <translation> · backlog dropped %1</translation>
    </message>
    <message>
        <source>回放中暂停</source>
        <translation>Paused during playback</translation>
    </message>
    <message>
        <source>已启用，等待小臂数据…</source>
        <translation>Enabled, waiting for forearm data…</translation>
    </message>
    <message>
        <source>已启用，等待采集数据…</source>
        <translation>Enabled, waiting for captured data…</translation>
    </message>
    <message>
        <source>触觉手套</source>
        <translation>Tactile gloves</translation>
    </message>
    <message>
        <source>无线模块电量</source>
        <translation>Wireless battery</translation>
    </message>
    <message>
        <source>左手无线模块电量不足</source>
        <translation>Left wireless module battery low</translation>
    </message>
    <message>
        <source>右手无线模块电量不足</source>
        <translation>Right wireless module battery low</translation>
    </message>
    <message>
        <source>双手无线模块电量不足</source>
        <translation>Both wireless module batteries low</translation>
    </message>
    <message>
        <source>剩余电量为 %1%，可能影响数据采集。
建议充电后继续使用。</source>
        <translation>%1% battery left, which may affect data capture.
Please charge before continuing.</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>运行</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>扩展</source>
        <translation>Extras</translation>
    </message>
    <message>
        <source>已录制 %1 帧</source>
        <translation>%1 frames recorded</translation>
    </message>
    <message>
        <source>播放/暂停</source>
        <translation>Play/Pause</translation>
    </message>
    <message>
        <source>退出回放</source>
        <translation>Exit playback</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>No data</translation>
    </message>
    <message>
        <source>Tracker 源</source>
        <translation>Tracker source</translation>
    </message>
    <message>
        <source>SteamVR: 未连接</source>
        <translation>SteamVR: not connected</translation>
    </message>
    <message>
        <source>SteamVR: 已连接 | Tracker %1 台 | Standing | %2%3</source>
        <translation>SteamVR: connected | %1 trackers | Standing | %2%3</translation>
    </message>
    <message>
        <source> | 已设原点</source>
        <translation> | origin set</translation>
    </message>
    <message>
        <source>SteamVR: 未连接 | 等待 SteamVR…</source>
        <translation>SteamVR: not connected | waiting for SteamVR…</translation>
    </message>
    <message>
        <source>SteamVR: 未连接 | %1</source>
        <translation>SteamVR: not connected | %1</translation>
    </message>
    <message>
        <source>设备号</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>位置(cm)</source>
        <translation>Position (cm)</translation>
    </message>
    <message>
        <source>姿态角(°)</source>
        <translation>Angles (°)</translation>
    </message>
    <message>
        <source>序号/中文</source>
        <translation>Index / name</translation>
    </message>
    <message>
        <source>位置(m)</source>
        <translation>Position (m)</translation>
    </message>
    <message>
        <source>姿态四元数(wxyz)</source>
        <translation>Quaternion (wxyz)</translation>
    </message>
    <message>
        <source>飞点</source>
        <translation>Outlier</translation>
    </message>
    <message>
        <source>有效</source>
        <translation>Valid</translation>
    </message>
    <message>
        <source>原点位置选择</source>
        <translation>Set as origin</translation>
    </message>
    <message>
        <source>恢复初始化</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>手腕偏移(mm)</source>
        <translation>Wrist offset (mm)</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>点位显示</source>
        <translation>Show points</translation>
    </message>
    <message>
        <source>手与设备匹配</source>
        <translation>Match hands and trackers</translation>
    </message>
    <message>
        <source>手套状态</source>
        <translation>Glove state</translation>
    </message>
    <message>
        <source>加载 Tracker</source>
        <translation>Tracker</translation>
    </message>
    <message>
        <source>退出空间定位模式</source>
        <translation>Exit spatial positioning</translation>
    </message>
    <message>
        <source>PICO Tracker (UDP 接收)</source>
        <translation>PICO Tracker (UDP receive)</translation>
    </message>
    <message>
        <source>表格为全身关节位置与姿态，单位为米，四元数顺序为 wxyz。启用空间定位后刷新。</source>
        <translation>Whole-body joint positions and attitudes, in metres, quaternions in wxyz order. Refreshes once spatial positioning is on.</translation>
    </message>
    <message>
        <source>开始保存数据</source>
        <translation>Start saving data</translation>
    </message>
    <message>
        <source>请先在表格中选中一台 Tracker。</source>
        <translation>Select a tracker in the table first.</translation>
    </message>
    <message>
        <source>无法设定原点：设备未跟踪或位姿无效。</source>
        <translation>Cannot set the origin: the device is not tracked or its pose is invalid.</translation>
    </message>
    <message>
        <source>（未选择）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source> (未跟踪)</source>
        <translation> (not tracked)</translation>
    </message>
    <message>
        <source>启用触觉模块</source>
        <translation>Enable tactile modules</translation>
    </message>
    <message>
        <source>节点%1</source>
        <translation>Node %1</translation>
    </message>
    <message>
        <source>请先获取信息：当前还没有获取到故障码，请先点击获取硬件信息。</source>
        <translation>Fetch the information first: no fault code has been read yet; click to get the hardware information.</translation>
    </message>
    <message>
        <source>该节点未连接（软件版本与SN均为0），无有效故障码。</source>
        <translation>This node is not connected (software version and serial number are 0); there is no valid fault code.</translation>
    </message>
    <message>
        <source>故障码：%1

%2</source>
        <translation>Fault code: %1

%2</translation>
    </message>
    <message>
        <source>

提示：SN不一致时，应确认对应460模块本地有标定参数，再按维护流程导入到4A0本地。</source>
        <translation>

Hint: when a serial number differs, make sure that 460 module holds calibration of its own, then import it into the 4A0 as the maintenance procedure describes.</translation>
    </message>
    <message>
        <source>检查中…</source>
        <translation>Checking…</translation>
    </message>
    <message>
        <source>重新下载</source>
        <translation>Download again</translation>
    </message>
    <message>
        <source>在线更新不可用</source>
        <translation>Online update unavailable</translation>
    </message>
    <message>
        <source>正在检查更新...</source>
        <translation>Checking for updates...</translation>
    </message>
    <message>
        <source>已是最新版本（当前 %1）</source>
        <translation>Up to date (running %1)</translation>
    </message>
    <message>
        <source>发现新版本 %1，点击“下载更新”在后台下载</source>
        <translation>Version %1 is available; click “Download update” to download it in the background</translation>
    </message>
    <message>
        <source>正在下载新版本 %1：%2%（%3 / %4）</source>
        <translation>Downloading version %1: %2% (%3 / %4)</translation>
    </message>
    <message>
        <source>新版本 %1 已下载并校验通过，点击“立即更新”静默安装并重启</source>
        <translation>Version %1 is downloaded and verified; click “Update now” to install it silently and restart</translation>
    </message>
    <message>
        <source>检查更新失败：%1</source>
        <translation>Update check failed: %1</translation>
    </message>
    <message>
        <source>新版本 %1 下载失败，可重试（%2）</source>
        <translation>Download of version %1 failed; you may retry (%2)</translation>
    </message>
    <message>
        <source>在线更新已在配置中禁用</source>
        <translation>Online update is disabled in the configuration</translation>
    </message>
    <message>
        <source>停止保存数据</source>
        <translation>Stop saving data</translation>
    </message>
    <message>
        <source>数据保存</source>
        <translation>Data saving</translation>
    </message>
    <message>
        <source>已开始写入（需已开启空间定位才会有帧）:
%1

解码: %2 字节文件头，之后每帧 %3 字节（小端）</source>
        <translation>Writing started (frames arrive only with spatial positioning on):
%1

Decoding: %2-byte file header, then %3 bytes per frame (little-endian)</translation>
    </message>
    <message>
        <source>硬件信息已更新。</source>
        <translation>Hardware information updated.</translation>
    </message>
    <message>
        <source>部分手查询失败：%1</source>
        <translation>Query failed for one hand: %1</translation>
    </message>
    <message>
        <source>正在查询设备信息，请稍候...</source>
        <translation>Querying device information, please wait...</translation>
    </message>
    <message>
        <source>查询中...</source>
        <translation>Querying...</translation>
    </message>
    <message>
        <source>查询失败</source>
        <translation>Query failed</translation>
    </message>
    <message>
        <source>硬件信息查询失败。</source>
        <translation>Hardware information query failed.</translation>
    </message>
    <message>
        <source>[%1手硬件] 已刷新版本/SN/故障码信息</source>
        <translation>[%1 hand hardware] Versions, serial numbers and fault codes refreshed</translation>
    </message>
    <message>
        <source>左</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>右</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>标定参数未导入</source>
        <translation>Calibration not imported</translation>
    </message>
    <message>
        <source>检测到以下模块标定参数未导入：%1。是否立即导入到4A0本地Flash？</source>
        <translation>The calibration of these modules has not been imported: %1. Import it into the 4A0's local flash now?</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>左手 %1</source>
        <translation>Left hand %1</translation>
    </message>
    <message>
        <source>右手 %1</source>
        <translation>Right hand %1</translation>
    </message>
    <message>
        <source>正在导入未同步的460标定参数...</source>
        <translation>Importing the unsynchronised 460 calibration...</translation>
    </message>
    <message>
        <source>对应手未开流，无法导入标定参数，请先点击“开始”。</source>
        <translation>That hand is not streaming, so its calibration cannot be imported. Click "Start" first.</translation>
    </message>
    <message>
        <source>串口被占用或已断开</source>
        <translation>The serial port is busy or disconnected</translation>
    </message>
    <message>
        <source>请先点击“开始”打开串口。硬件信息查询会复用已打开串口，不会重新开串口。</source>
        <translation>Click "Start" to open the serial port first. The hardware query reuses the open port and never opens it again.</translation>
    </message>
    <message>
        <source>Pico 等待</source>
        <translation>Pico waiting</translation>
    </message>
    <message>
        <source>已启用，%1缺少小臂数据，无法发送</source>
        <translation>Enabled, but %1 has no forearm data: cannot send</translation>
    </message>
    <message>
        <source>左右手</source>
        <translation>both hands</translation>
    </message>
    <message>
        <source>暂不</source>
        <translation>Not now</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
        <source>指尖 IMU</source>
        <translation>Fingertip IMU</translation>
    </message>
    <message>
        <source>线圈位置 (mm)</source>
        <translation>Coil positions (mm)</translation>
    </message>
    <message>
        <source>线圈姿态 (deg)</source>
        <translation>Coil attitudes (deg)</translation>
    </message>
    <message>
        <source>关节位置 (mm)</source>
        <translation>Joint positions (mm)</translation>
    </message>
    <message>
        <source>关节姿态 (deg)</source>
        <translation>Joint attitudes (deg)</translation>
    </message>
    <message>
        <source>磁源位姿 (mm)</source>
        <translation>Source pose (mm)</translation>
    </message>
    <message>
        <source>磁干扰状态</source>
        <translation>Magnetic interference</translation>
    </message>
    <message>
        <source>磁源在手腕系下的位置与姿态</source>
        <translation>Position and attitude of the source in the wrist frame</translation>
    </message>
    <message>
        <source>部位</source>
        <translation>Part</translation>
    </message>
    <message>
        <source>关节</source>
        <translation>Joint</translation>
    </message>
    <message>
        <source>屈伸</source>
        <translation>Flex</translation>
    </message>
    <message>
        <source>外展</source>
        <translation>Abd</translation>
    </message>
    <message>
        <source>扭转</source>
        <translation>Twist</translation>
    </message>
    <message>
        <source>陀螺</source>
        <translation>Gyro</translation>
    </message>
    <message>
        <source>加速度</source>
        <translation>Acc</translation>
    </message>
    <message>
        <source>纯磁</source>
        <translation>Pure mag</translation>
    </message>
    <message>
        <source>拇指 CMC</source>
        <translation>Thumb CMC</translation>
    </message>
    <message>
        <source>拇指 MCP</source>
        <translation>Thumb MCP</translation>
    </message>
    <message>
        <source>拇指 IP</source>
        <translation>Thumb IP</translation>
    </message>
    <message>
        <source>拇指 TIP</source>
        <translation>Thumb TIP</translation>
    </message>
    <message>
        <source>食指 MCP</source>
        <translation>Index MCP</translation>
    </message>
    <message>
        <source>食指 PIP</source>
        <translation>Index PIP</translation>
    </message>
    <message>
        <source>食指 DIP</source>
        <translation>Index DIP</translation>
    </message>
    <message>
        <source>食指 TIP</source>
        <translation>Index TIP</translation>
    </message>
    <message>
        <source>中指 MCP</source>
        <translation>Middle MCP</translation>
    </message>
    <message>
        <source>中指 PIP</source>
        <translation>Middle PIP</translation>
    </message>
    <message>
        <source>中指 DIP</source>
        <translation>Middle DIP</translation>
    </message>
    <message>
        <source>中指 TIP</source>
        <translation>Middle TIP</translation>
    </message>
    <message>
        <source>无名指 MCP</source>
        <translation>Ring MCP</translation>
    </message>
    <message>
        <source>无名指 PIP</source>
        <translation>Ring PIP</translation>
    </message>
    <message>
        <source>无名指 DIP</source>
        <translation>Ring DIP</translation>
    </message>
    <message>
        <source>无名指 TIP</source>
        <translation>Ring TIP</translation>
    </message>
    <message>
        <source>小指 MCP</source>
        <translation>Little MCP</translation>
    </message>
    <message>
        <source>小指 PIP</source>
        <translation>Little PIP</translation>
    </message>
    <message>
        <source>小指 DIP</source>
        <translation>Little DIP</translation>
    </message>
    <message>
        <source>小指 TIP</source>
        <translation>Little TIP</translation>
    </message>
    <message>
        <source>串口：%1 个</source>
        <translation>Ports: %1</translation>
    </message>
    <message>
        <source>以小臂为参考，显示手腕的转动。</source>
        <translation>Show the wrist's rotation relative to the forearm.</translation>
    </message>
    <message>
        <source>光照</source>
        <translation>Lighting</translation>
    </message>
    <message>
        <source>全身模型页面</source>
        <translation>Body model page</translation>
    </message>
    <message>
        <source>关</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>减轻旁边磁铁、电机对手部动作的影响。</source>
        <translation>Reduces the effect of nearby magnets and motors on hand motion.</translation>
    </message>
    <message>
        <source>切换后自动使用该用户，下次启动继续使用</source>
        <translation>The chosen user is used at once and again at the next start</translation>
    </message>
    <message>
        <source>右手放平</source>
        <translation>Right hand flat</translation>
    </message>
    <message>
        <source>左手放平</source>
        <translation>Left hand flat</translation>
    </message>
    <message>
        <source>右手航向</source>
        <translation>Right heading</translation>
    </message>
    <message>
        <source>左手航向</source>
        <translation>Left heading</translation>
    </message>
    <message>
        <source>姿态跟随</source>
        <translation>Attitude following</translation>
    </message>
    <message>
        <source>小臂随动</source>
        <translation>Forearm follows</translation>
    </message>
    <message>
        <source>展示模式</source>
        <translation>Display mode</translation>
    </message>
    <message>
        <source>展示轨迹</source>
        <translation>Show trajectory</translation>
    </message>
    <message>
        <source>已登录用户</source>
        <translation>Signed-in user</translation>
    </message>
    <message>
        <source>已登录：</source>
        <translation>Signed in: </translation>
    </message>
    <message>
        <source>已退出登录</source>
        <translation>Signed out</translation>
    </message>
    <message>
        <source>登录失败</source>
        <translation>Sign-in failed</translation>
    </message>
    <message>
        <source>请先登录</source>
        <translation>Please sign in first</translation>
    </message>
    <message>
        <source>连接已断开</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>部分连接已断开</source>
        <translation>Partly disconnected</translation>
    </message>
    <message>
        <source>未连接设备</source>
        <translation>No device connected</translation>
    </message>
    <message>
        <source>手掌和小臂贴桌放平，手腕伸直，保持不动。</source>
        <translation>Lay palm and forearm flat on the table, wrist straight, and hold still.</translation>
    </message>
    <message>
        <source>手模型页面</source>
        <translation>Hand model page</translation>
    </message>
    <message>
        <source>手背朝向</source>
        <translation>Hand-back orientation</translation>
    </message>
    <message>
        <source>抗磁干扰</source>
        <translation>Magnetic interference protection</translation>
    </message>
    <message>
        <source>捏合优化</source>
        <translation>Pinch optimisation</translation>
    </message>
    <message>
        <source>放平标定成功后，画面中的小臂跟随真实小臂转动，手腕仍相对小臂转动。</source>
        <translation>After a successful flat calibration the displayed forearm turns with the real forearm; the wrist still turns relative to it.</translation>
    </message>
    <message>
        <source>旁边有磁铁或电机时，选「较强」更容易发现干扰。</source>
        <translation>With magnets or motors nearby, “Strong” detects interference more readily.</translation>
    </message>
    <message>
        <source>标定</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>标定数据按用户独立保存</source>
        <translation>Calibration data is kept per user</translation>
    </message>
    <message>
        <source>检测并连接设备</source>
        <translation>Detect and connect devices</translation>
    </message>
    <message>
        <source>模型人</source>
        <translation>Model body</translation>
    </message>
    <message>
        <source>点线人</source>
        <translation>Dot-line body</translation>
    </message>
    <message>
        <source>点线手</source>
        <translation>Dot-line hand</translation>
    </message>
    <message>
        <source>骨骼手</source>
        <translation>Bone hand</translation>
    </message>
    <message>
        <source>胶囊手</source>
        <translation>Capsule hand</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>用户配置</source>
        <translation>User settings</translation>
    </message>
    <message>
        <source>管理用户</source>
        <translation>Manage users</translation>
    </message>
    <message>
        <source>相对小臂</source>
        <translation>Relative to forearm</translation>
    </message>
    <message>
        <source>磁干扰检测灵敏度</source>
        <translation>Interference detection sensitivity</translation>
    </message>
    <message>
        <source>简单</source>
        <translation>Simple</translation>
    </message>
    <message>
        <source>质感</source>
        <translation>Textured</translation>
    </message>
    <message>
        <source>胶囊手粗细调节</source>
        <translation>Capsule finger thickness</translation>
    </message>
    <message>
        <source>解算配置</source>
        <translation>Solver configuration</translation>
    </message>
    <message>
        <source>让位置和朝向更稳。画面、发送和保存都会跟着变。</source>
        <translation>Steadier position and orientation. The view, the stream and recordings all follow.</translation>
    </message>
    <message>
        <source>设备连接</source>
        <translation>Device connection</translation>
    </message>
    <message>
        <source>请先停止回放，再连接设备</source>
        <translation>Stop the playback before connecting a device</translation>
    </message>
    <message>
        <source>请先停止运行或回放，再修改配置</source>
        <translation>Stop the session or playback before changing the configuration</translation>
    </message>
    <message>
        <source>请先新增用户</source>
        <translation>Add a user first</translation>
    </message>
    <message>
        <source>轨迹滤波</source>
        <translation>Trajectory filter</translation>
    </message>
    <message>
        <source>较强</source>
        <translation>Strong</translation>
    </message>
    <message>
        <source>运行信息将在这里显示</source>
        <translation>Run messages appear here</translation>
    </message>
    <message>
        <source>运行日志</source>
        <translation>Run log</translation>
    </message>
    <message>
        <source>%1已恢复为默认骨长和线圈参数</source>
        <translation>%1 restored to the default bone lengths and coil parameters</translation>
    </message>
    <message>
        <source>%1骨长已保存并应用</source>
        <translation>%1 bone lengths saved and applied</translation>
    </message>
    <message>
        <source>PICO空间定位</source>
        <translation>PICO spatial positioning</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>中节</source>
        <translation>Mid</translation>
    </message>
    <message>
        <source>近</source>
        <translation>Prox.</translation>
    </message>
    <message>
        <source>远</source>
        <translation>Dist.</translation>
    </message>
    <message>
        <source>关闭空间定位</source>
        <translation>Stop spatial positioning</translation>
    </message>
    <message>
        <source>开启空间定位</source>
        <translation>Start spatial positioning</translation>
    </message>
    <message>
        <source>准备计算</source>
        <translation>preparing to compute</translation>
    </message>
    <message>
        <source>准备：</source>
        <translation>Prepare: </translation>
    </message>
    <message>
        <source>半身模式</source>
        <translation>Half-body mode</translation>
    </message>
    <message>
        <source>取消标定</source>
        <translation>Cancel calibration</translation>
    </message>
    <message>
        <source>右手对指标定</source>
        <translation>Right pinch calibration</translation>
    </message>
    <message>
        <source>左手对指标定</source>
        <translation>Left pinch calibration</translation>
    </message>
    <message>
        <source>右手标定</source>
        <translation>Right hand calibration</translation>
    </message>
    <message>
        <source>左手标定</source>
        <translation>Left hand calibration</translation>
    </message>
    <message>
        <source>基础</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>捏合</source>
        <translation>Pinch</translation>
    </message>
    <message>
        <source>太少</source>
        <translation>too few</translation>
    </message>
    <message>
        <source>溢出</source>
        <translation>overflow</translation>
    </message>
    <message>
        <source>对指标定</source>
        <translation>Pinch calibration</translation>
    </message>
    <message>
        <source>对指标定要先做完该手基础标定。</source>
        <translation>Pinch calibration needs the hand's basic calibration first.</translation>
    </message>
    <message>
        <source>已保存</source>
        <translation>saved</translation>
    </message>
    <message>
        <source>已刷新</source>
        <translation>refreshed</translation>
    </message>
    <message>
        <source>已更新</source>
        <translation>updated</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>已完成：</source>
        <translation>Done: </translation>
    </message>
    <message>
        <source>开始采集：</source>
        <translation>Capture started: </translation>
    </message>
    <message>
        <source>采集中：</source>
        <translation>Capturing: </translation>
    </message>
    <message>
        <source>已开始%1基础标定</source>
        <translation>%1 basic calibration started</translation>
    </message>
    <message>
        <source>已开始%1对指标定</source>
        <translation>%1 pinch calibration started</translation>
    </message>
    <message>
        <source>已连接无数据</source>
        <translation>Connected, no data</translation>
    </message>
    <message>
        <source>应用失败</source>
        <translation>Apply failed</translation>
    </message>
    <message>
        <source>恢复失败</source>
        <translation>Restore failed</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>开始标定</source>
        <translation>Start calibration</translation>
    </message>
    <message>
        <source>当前未连接该手设备</source>
        <translation>No device of this hand is connected</translation>
    </message>
    <message>
        <source>当前没有进行中的标定</source>
        <translation>No calibration is running</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>手指朝向</source>
        <translation>Finger heading</translation>
    </message>
    <message>
        <source>手指长度</source>
        <translation>Finger lengths</translation>
    </message>
    <message>
        <source>手指长度（毫米，近节/中节/远节）</source>
        <translation>Finger lengths (mm, proximal/middle/distal)</translation>
    </message>
    <message>
        <source>收尾</source>
        <translation>finishing</translation>
    </message>
    <message>
        <source>无法启动计算，请重试</source>
        <translation>Cannot start the computation, please try again</translation>
    </message>
    <message>
        <source>无骨长数据</source>
        <translation>No bone length data</translation>
    </message>
    <message>
        <source>显示引导</source>
        <translation>Show guide</translation>
    </message>
    <message>
        <source>未开始</source>
        <translation>Not started</translation>
    </message>
    <message>
        <source>未接入</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>标定失败</source>
        <translation>Calibration failed</translation>
    </message>
    <message>
        <source>标定完成</source>
        <translation>Calibration complete</translation>
    </message>
    <message>
        <source>标定已中断</source>
        <translation>Calibration interrupted</translation>
    </message>
    <message>
        <source>标定日志</source>
        <translation>Calibration log</translation>
    </message>
    <message>
        <source>标定进行中，请等待完成或先取消</source>
        <translation>A calibration is running; wait for it to finish or cancel it first</translation>
    </message>
    <message>
        <source>正在保存</source>
        <translation>saving</translation>
    </message>
    <message>
        <source>正在按当前手参数计算对指微调…</source>
        <translation>Computing the pinch fine-tuning from the current hand parameters…</translation>
    </message>
    <message>
        <source>正在计算</source>
        <translation>computing</translation>
    </message>
    <message>
        <source>秒后开始</source>
        <translation>s until start</translation>
    </message>
    <message>
        <source>请先完成该手「左手/右手标定」，再做对指标定</source>
        <translation>Finish this hand's “Left/Right hand calibration” before the pinch calibration</translation>
    </message>
    <message>
        <source>请先开流</source>
        <translation>Start streaming first</translation>
    </message>
    <message>
        <source>请先连接 PICO 数据。</source>
        <translation>Connect the PICO data first.</translation>
    </message>
    <message>
        <source>请先连接设备并开始运行</source>
        <translation>Connect a device and start first</translation>
    </message>
    <message>
        <source>请等待小臂标定完成。</source>
        <translation>Wait for the forearm calibration to finish.</translation>
    </message>
    <message>
        <source>请重新插好后</source>
        <translation>plug it in again</translation>
    </message>
    <message>
        <source>连接失败</source>
        <translation>Connection failed</translation>
    </message>
</context>
</TS>
